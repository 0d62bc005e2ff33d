#!/usr/bin/env python3
"""Compares what two builds of the plug-in extracted from one file.

usage: compare_extracted.py NATIVE_DIR OTHER_DIR OTHER_LIST_JSON

Every entry but the rendered pictures must be byte-identical. A PNG may differ in its bytes (WIC and
libpng compress differently) but must show the same pixels; a JPEG that differs must still begin
with SOI followed by the provenance COM segment. Every size the other build listed as exact must be
the size of the file it extracted. Prints one line per difference; exits 1 when there is any."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_pixels import describe  # noqa: E402


def files_under(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = path
    return found


def main(native_dir, other_dir, other_json):
    problems = []
    native, other = files_under(native_dir), files_under(other_dir)
    for name in sorted(set(native) | set(other)):
        if name not in native or name not in other:
            problems.append("only in %s: %s" % ("native" if name in native else "other", name))
            continue
        a = open(native[name], "rb").read()
        b = open(other[name], "rb").read()
        if a == b:
            continue
        if name.endswith(".png"):
            da, db = describe(native[name]), describe(other[name])
            if da != db or da.startswith("not") or da.startswith("unsupported"):
                problems.append("PNG pixels differ: %s (%s / %s)" % (name, da, db))
        elif name.endswith(".jpg"):
            for side, data in (("native", a), ("other", b)):
                if data[:4] != b"\xff\xd8\xff\xfe":
                    problems.append("%s JPEG does not begin with SOI and COM: %s" % (side, name))
        else:
            problems.append("bytes differ: %s" % name)

    listing = json.load(open(other_json, encoding="utf-8"))
    for entry in listing:
        if not entry.get("exact", True):
            continue
        path = os.path.join(other_dir, *entry["name"].split("\\"))
        if not os.path.exists(path):
            problems.append("listed but not extracted: %s" % entry["name"])
        elif os.path.getsize(path) != entry["size"]:
            problems.append("listed size %d, extracted %d bytes: %s" % (entry["size"], os.path.getsize(path),
                                                                       entry["name"]))
    for p in problems[:20]:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
