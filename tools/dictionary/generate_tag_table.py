#!/usr/bin/env python3
"""Writes the tag dictionary's rows as C++ data from a registry listing.

Two sources are read:

1. The DICOM PS3.6 Data Element Registry as DCMTK's data dictionary ships it (dicom.dic of the
   Debian package libdcmtk17, /usr/share/libdcmtk17/dicom.dic; version 3.6.7 holds PS3.6 2022b).
   One tab-separated line per element: (gggg,eeee), VR, keyword, VM, version. Only the
   registry's own rows are taken: versions "DICOM" and "DICOM/retired" of the generated part of
   the file (up to its private-creator section), with the command group 0000 (DICOM PS3.7 E.1, whose
   elements a file may carry and every peer names), and the rows of group 0014 that DCMTK marks
   "DICOM/DICONDE" (the industrial NDE attributes, part of PS3.6 since 2011; DCMTK keeps its other
   DICONDE and DICOS rows, outside the registry, in that version too). Retired keywords lose DCMTK's "RETIRED_" prefix. DCMTK writes the registry's
   multiple-choice VRs as lower-case codes; each row carries one VR and the choice it was taken
   from:
       xs  "US or SS"         ->  US
       ox  "OB or OW"         ->  OB
       px  "OB or OW" (7FE0,0010 PixelData) -> OW
       lt  "US or OW"         ->  US   (LUTData)  / "US or SS or OW" (GrayLookupTableData) -> US
       up  UL (directory record offsets)
       na  no VR (items and delimiters) -> UN
   Repeating groups (gggg-gggg,eeee) appear once, under their base group (5000, 6000, 7F00); an
   element range (gggg,eeee-ffff) becomes one row per element. The closing row (FFFF,FFFF) UN
   Unknown is the table's own.

2. The earlier one-line-per-group listing ("- Group 0008, 135 rows: 0001 UL LengthToEnd; ...").
   With --compare it is read and every row of it is checked against the registry rows: rows the
   registry lacks or names with another keyword or VR are printed, and nothing else changes.

Rows are written in tag order, which is the order the hash map is filled in.

Usage:
    generate_tag_table.py --dcmtk DICOM_DIC [--compare LISTING] [OUTPUT]
    generate_tag_table.py LISTING [OUTPUT]          (the listing alone, as before)
OUTPUT defaults to standard output.
"""
import argparse
import re
import sys

GROUP_LINE = re.compile(r"^- Group ([0-9A-F]{4}), (\d+) rows?: (.*)$")
ROW = re.compile(r"^([0-9A-F]{4}) ([A-Z]{2}) ([A-Za-z0-9]+)$")
DIC_TAG = re.compile(r"^\(([0-9A-Fa-f]{4})(?:-([0-9A-Fa-f]{4}))?,([0-9A-Fa-f]{4})(?:-([0-9A-Fa-f]{4}))?\)$")

# The registry's multiple-choice VRs as DCMTK writes them: the VR of the row and the choice.
CHOICES = {
    "xs": ("US", "usOrSs"),
    "ox": ("OB", "obOrOw"),
    "px": ("OW", "obOrOw"),
    "lt": ("US", "usOrOw"),
    "up": ("UL", None),
    "na": ("UN", None),
}
CHOICE_ENUM = {None: "VrChoice::single", "usOrSs": "VrChoice::usOrSs", "obOrOw": "VrChoice::obOrOw",
               "usOrOw": "VrChoice::usOrOw"}
REPEATING_BASES = {0x5000, 0x6000, 0x7F00}


def read_listing(text):
    groups = []
    for line in text.splitlines():
        m = GROUP_LINE.match(line.strip())
        if not m:
            continue
        group, stated, body = m.group(1), int(m.group(2)), m.group(3).strip()
        if body.endswith("."):
            body = body[:-1]
        rows = []
        for item in body.split(";"):
            item = item.strip()
            r = ROW.match(item)
            if not r:
                sys.exit(f"group {group}: cannot read row '{item}'")
            rows.append((int(group, 16), int(r.group(1), 16), r.group(2), r.group(3), None))
        if len(rows) != stated:
            sys.exit(f"group {group}: {len(rows)} rows, the listing states {stated}")
        groups.append((group, rows))
    return groups


def read_dcmtk(text):
    rows = {}
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("# Private Creator Data Elements"):
            break  # what follows is DCMTK's own: private, generic and hand-made rows
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        fields = [f for f in fields if f != ""]
        if len(fields) != 5:
            sys.exit(f"line {number}: expected 5 fields, found {len(fields)}")
        tag, vr, keyword, _vm, version = fields
        m = DIC_TAG.match(tag)
        if not m:
            sys.exit(f"line {number}: cannot read tag {tag}")
        group = int(m.group(1), 16)
        if version not in ("DICOM", "DICOM/retired") and not (version == "DICOM/DICONDE" and group == 0x0014):
            continue  # other DICONDE and DICOS rows are not part of the registry
        if m.group(2) and group not in REPEATING_BASES:
            sys.exit(f"line {number}: unexpected repeating group {tag}")
        choice = None
        if vr in CHOICES:
            vr, choice = CHOICES[vr]
        if not re.fullmatch(r"[A-Z]{2}", vr):
            sys.exit(f"line {number}: unexpected VR {vr}")
        if keyword.startswith("RETIRED_"):
            keyword = keyword[len("RETIRED_"):]
        if not re.fullmatch(r"[A-Za-z0-9]+", keyword):
            sys.exit(f"line {number}: unexpected keyword {keyword}")
        first = int(m.group(3), 16)
        last = int(m.group(4), 16) if m.group(4) else first
        for element in range(first, last + 1):
            key = (group, element)
            if key in rows:
                sys.exit(f"line {number}: ({group:04X},{element:04X}) appears twice")
            rows[key] = (group, element, vr, keyword, choice)
    rows[(0xFFFF, 0xFFFF)] = (0xFFFF, 0xFFFF, "UN", "Unknown", None)
    return [rows[key] for key in sorted(rows)]


def compare(listing_groups, registry_rows):
    registry = {(g, e): (vr, kw) for g, e, vr, kw, _ in registry_rows}
    differences = []
    for _, rows in listing_groups:
        for g, e, vr, kw, _ in rows:
            found = registry.get((g, e))
            if not found:
                differences.append(f"({g:04X},{e:04X}) {vr} {kw}: not in the registry")
            elif found != (vr, kw):
                differences.append(f"({g:04X},{e:04X}) {vr} {kw}: registry has {found[0]} {found[1]}")
    return differences


def write(out_path, header, groups):
    total = sum(len(rows) for _, rows in groups)
    out = header + [f"// {len(groups)} groups, {total} rows: group, element, VR, keyword, registry VR choice."]
    for group, rows in groups:
        out.append(f"// Group {group}, {len(rows)} rows")
        for g, e, vr, keyword, choice in rows:
            out.append(f'{{0x{g:04X}, 0x{e:04X}, "{vr}", "{keyword}", {CHOICE_ENUM[choice]}}},')
    text = "\n".join(out) + "\n"
    if out_path:
        with open(out_path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    print(f"{len(groups)} groups, {total} rows", file=sys.stderr)


def by_group(rows):
    groups = []
    for row in rows:
        name = f"{row[0]:04X}"
        if not groups or groups[-1][0] != name:
            groups.append((name, []))
        groups[-1][1].append(row)
    return groups


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dcmtk", help="DCMTK's dicom.dic")
    parser.add_argument("--compare", help="the earlier listing, to report its rows that differ")
    parser.add_argument("inputs", nargs="*", help="LISTING [OUTPUT], or OUTPUT with --dcmtk")
    args = parser.parse_args()
    if args.dcmtk:
        if len(args.inputs) > 1:
            parser.error("one OUTPUT at most")
        with open(args.dcmtk, encoding="utf-8") as f:
            rows = read_dcmtk(f.read())
        if args.compare:
            with open(args.compare, encoding="utf-8") as f:
                for line in compare(read_listing(f.read()), rows):
                    print(line, file=sys.stderr)
        header = [
            "// Generated by tools/dictionary/generate_tag_table.py from DCMTK's dicom.dic (Debian package",
            "// libdcmtk17 3.6.7, DICOM PS3.6 2022b); do not edit.",
        ]
        write(args.inputs[0] if args.inputs else None, header, by_group(rows))
        return
    if len(args.inputs) not in (1, 2):
        parser.error("LISTING [OUTPUT]")
    with open(args.inputs[0], encoding="utf-8") as f:
        groups = read_listing(f.read())
    if not groups:
        sys.exit("no group lines found in the registry listing")
    header = ["// Generated by tools/dictionary/generate_tag_table.py from the registry listing; do not edit."]
    write(args.inputs[1] if len(args.inputs) == 2 else None, header, groups)


if __name__ == "__main__":
    main()
