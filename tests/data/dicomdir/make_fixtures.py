#!/usr/bin/env python3
"""Makes the DICOMDIR fixtures (run from this folder with the system python3; needs pydicom,
dcmtk's dcmmkdir and GDCM's gdcmgendir):

  media/          a small file set written by pydicom: four patients (Latin-1, UTF-8 and ISO 2022
                  Japanese names), five studies, eight series; images, RT dose and structure set, a presentation
                  state, SR and key object documents, an encapsulated PDF and a waveform
  media/DICOMDIR  made by dcmtk's dcmmkdir over media/
  media/DATA/GDCMDIR  made by GDCM's gdcmgendir over media/DATA (its paths are relative to DATA)
  media/IMPLICIT, media/BIGEND  dcmmkdir's DICOMDIR rewritten by dcmtk's dcmconv in implicit VR
                  little endian and explicit VR big endian (its record offsets then no longer hold)
  media/ZEROOFFS  dcmmkdir's DICOMDIR with every record offset set to 0
  media/REORDER   dcmmkdir's DICOMDIR with its records in reverse order, offsets following them
  media/LOOPS     next and lower-level offsets that loop back to records already taken
  media/NOWHERE   offsets into the middle of an item and past the sequence
  media/MISSING   a DICOMDIR whose IMAGE records also name two files that do not exist
  media/HOSTILE   records whose Referenced File IDs are "..", absolute, a drive letter, empty,
                  a folder, a device name; one record without keys, one image outside any patient
  ../../../fuzz/corpus/plugin/dicomdir_*  the directories above as seeds of the whole-plug-in
                  target, and one whose records reference the target's own input and output files
  media/lower/    the file set under lower-case names (one with an ISO 9660 ";1" version) and
                  dcmmkdir's DICOMDIR, which names them in upper case
"""
import os
import shutil
import struct
import subprocess

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

ROOT = "media"
UID = "1.2.826.0.1.3680043.8.1055.26."
counter = [0]


def uid():
    counter[0] += 1
    return UID + str(counter[0])


def write(path, sop_class, patient, study, series, number, extra):
    ds = Dataset()
    ds.SpecificCharacterSet = patient["charset"]
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = uid()
    ds.PatientName = patient["name"]
    ds.PatientID = patient["id"]
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "O"
    ds.StudyInstanceUID = study["uid"]
    ds.StudyDate = study.get("date", "")
    ds.StudyTime = "101010"
    ds.StudyID = study.get("id", "")
    ds.AccessionNumber = ""
    ds.ReferringPhysicianName = ""
    if study.get("description"):
        ds.StudyDescription = study["description"]
    ds.SeriesInstanceUID = series["uid"]
    ds.SeriesNumber = series["number"]
    ds.Modality = series["modality"]
    if series.get("description"):
        ds.SeriesDescription = series["description"]
    ds.InstanceNumber = number
    ds.ContentDate = "20240131"
    ds.ContentTime = "101010"
    for key, value in extra.items():
        setattr(ds, key, value)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = UID + "0"
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ds.save_as(path, write_like_original=False)


def concept(value, meaning):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = "DCM"
    item.CodeMeaning = meaning
    return [item]


def image(rows=8, cols=8, seed=0):
    return {
        "Rows": rows, "Columns": cols, "SamplesPerPixel": 1, "PhotometricInterpretation": "MONOCHROME2",
        "BitsAllocated": 16, "BitsStored": 12, "HighBit": 11, "PixelRepresentation": 0,
        "ImageType": ["ORIGINAL", "PRIMARY", "AXIAL"],
        "PixelData": bytes((i * 7 + seed) % 256 for i in range(rows * cols * 2)),
    }


def make_media():
    shutil.rmtree(ROOT, ignore_errors=True)
    p1 = {"name": "M\u00fcller^J\u00fcrgen", "id": "P001", "charset": "ISO_IR 100"}
    p2 = {"name": "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ae^\u0386\u03bd\u03bd\u03b1", "id": "P002",
          "charset": "ISO_IR 192"}
    p3 = {"name": "", "id": "P003", "charset": "ISO_IR 100"}
    # Only the ideographic group of the name, in JIS X 0208 behind ISO 2022 escapes (PS3.5 H.3).
    p4 = {"name": "=\u5c71\u7530^\u592a\u90ce", "id": "P004", "charset": ["", "ISO 2022 IR 87"]}
    s1 = {"uid": uid(), "date": "20240131", "description": "CT Thorax", "id": "S1"}
    s2 = {"uid": uid(), "date": "20240201", "id": "S2"}
    s3 = {"uid": uid(), "date": "20231224", "description": "RT Plan Review", "id": "S3"}
    s4 = {"uid": UID + "4711.12345", "date": ""}
    ct = {"uid": uid(), "number": 1, "modality": "CT", "description": "Axial 5mm"}
    ct2 = {"uid": uid(), "number": 2, "modality": "CT", "description": "Axial 5mm"}
    mr = {"uid": uid(), "number": 3, "modality": "MR", "description": "T1/T2 <fast>"}
    rt = {"uid": uid(), "number": 10, "modality": "RTDOSE"}
    rts = {"uid": uid(), "number": 11, "modality": "RTSTRUCT"}
    docs = {"uid": uid(), "number": 90, "modality": "SR", "description": "Reports"}
    misc = {"uid": uid(), "number": 91, "modality": "OT"}

    ct_class = "1.2.840.10008.5.1.4.1.1.2"
    for i in range(1, 4):
        write(f"{ROOT}/DATA/P1/S1/CT/IM{i:06d}", ct_class, p1, s1, ct, i, image(seed=i))
    write(f"{ROOT}/DATA/P1/S1/CT2/IM000001", ct_class, p1, s1, ct2, 1, image(seed=9))
    write(f"{ROOT}/DATA/P1/S2/MR/I0000001", "1.2.840.10008.5.1.4.1.1.4", p1, s2, mr, 1, image(seed=3))
    write(f"{ROOT}/DATA/P2/S3/RTDOSE", "1.2.840.10008.5.1.4.1.1.481.2", p2, s3, rt, 1,
          dict(image(4, 4), DoseUnits="GY", DoseType="PHYSICAL", DoseSummationType="PLAN",
               PhotometricInterpretation="MONOCHROME2", BitsStored=16, HighBit=15))
    write(f"{ROOT}/DATA/P2/S3/RTSTRUCT", "1.2.840.10008.5.1.4.1.1.481.3", p2, s3, rts, 1,
          {"StructureSetLabel": "Organs", "StructureSetDate": "20231224", "StructureSetTime": "101010"})
    write(f"{ROOT}/DATA/P2/S3/PSTATE", "1.2.840.10008.5.1.4.1.1.11.1", p2, s3, rts, 2,
          {"ContentLabel": "VIEW", "PresentationCreationDate": "20231224", "PresentationCreationTime": "101010",
           "ContentDescription": "View"})
    write(f"{ROOT}/DATA/P3/S4/SR000001", "1.2.840.10008.5.1.4.1.1.88.11", p3, s4, docs, 1,
          {"CompletionFlag": "COMPLETE", "VerificationFlag": "UNVERIFIED", "ValueType": "CONTAINER",
           "ConceptNameCodeSequence": concept("18748-4", "Diagnostic Imaging Report")})
    write(f"{ROOT}/DATA/P3/S4/KO000001", "1.2.840.10008.5.1.4.1.1.88.59", p3, s4, docs, 2,
          {"ValueType": "CONTAINER", "ConceptNameCodeSequence": concept("113000", "Of Interest")})
    write(f"{ROOT}/DATA/P3/S4/PDF00001", "1.2.840.10008.5.1.4.1.1.104.1", p3, s4, misc, 1,
          {"MIMETypeOfEncapsulatedDocument": "application/pdf", "DocumentTitle": "Letter",
           "EncapsulatedDocument": b"%PDF-1.4\n%%EOF\n", "BurnedInAnnotation": "NO"})
    s5 = {"uid": uid(), "date": "20240301", "description": "Follow-up"}
    ct5 = {"uid": uid(), "number": 1, "modality": "CT"}
    write(f"{ROOT}/DATA/P4/S5/IM000001", ct_class, p4, s5, ct5, 1, image(seed=5))
    write(f"{ROOT}/DATA/P3/S4/ECG00001", "1.2.840.10008.5.1.4.1.1.9.1.1", p3, s4, misc, 2, {})


def run(*args):
    subprocess.run(args, check=True, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- A small reader of explicit VR little endian data, enough to find the record offsets. ---

LONG_VRS = {b"OB", b"OD", b"OF", b"OL", b"OV", b"OW", b"SQ", b"UN", b"UC", b"UR", b"UT", b"SV", b"UV"}


def elements(data, pos, end):
    """Yields (group, element, vr, value position, length, items) up to `end`."""
    while pos + 8 <= end:
        group, element = struct.unpack_from("<HH", data, pos)
        if group == 0xFFFE:
            return
        vr = bytes(data[pos + 4:pos + 6])
        if vr in LONG_VRS:
            length = struct.unpack_from("<I", data, pos + 8)[0]
            value = pos + 12
        else:
            length = struct.unpack_from("<H", data, pos + 6)[0]
            value = pos + 8
        items = []
        if vr == b"SQ":
            q = value
            stop = value + length if length != 0xFFFFFFFF else len(data)
            while q + 8 <= stop:
                tag = struct.unpack_from("<HH", data, q)
                item_length = struct.unpack_from("<I", data, q + 4)[0]
                if tag == (0xFFFE, 0xE0DD):
                    q += 8
                    break
                assert tag == (0xFFFE, 0xE000) and item_length != 0xFFFFFFFF, "defined-length items only"
                items.append((q, q + 8 + item_length))
                q += 8 + item_length
            length = q - value if length == 0xFFFFFFFF else length
        yield group, element, vr, value, length, items
        pos = value + length


def data_set_start(data):
    pos = 132
    for group, _, _, value, length, _ in elements(data, pos, len(data)):
        if group != 2:
            return pos
        pos = value + length
    return pos


def records(data):
    """The record items of the Directory Record Sequence as (start, end), and the positions of the
    root offsets (0004,1200) and (0004,1202)."""
    roots = {}
    for group, element, vr, value, length, items in elements(data, data_set_start(data), len(data)):
        if (group, element) in ((4, 0x1200), (4, 0x1202)):
            roots[element] = value
        if (group, element) == (4, 0x1220):
            return items, roots
    raise SystemExit("no Directory Record Sequence")


def record_fields(data, item):
    fields = {}
    for group, element, vr, value, length, _ in elements(data, item[0] + 8, item[1]):
        if group == 4:
            fields[element] = (value, length)
    return fields


def get_ul(data, pos):
    return struct.unpack_from("<I", data, pos)[0]


def put_ul(data, pos, value):
    struct.pack_into("<I", data, pos, value)


def derived():
    original = bytearray(open(f"{ROOT}/DICOMDIR", "rb").read())
    items, roots = records(original)

    zeros = bytearray(original)
    for pos in roots.values():
        put_ul(zeros, pos, 0)
    for item in items:
        fields = record_fields(zeros, item)
        for element in (0x1400, 0x1420):
            if element in fields:
                put_ul(zeros, fields[element][0], 0)
    open(f"{ROOT}/ZEROOFFS", "wb").write(zeros)

    # Records in reverse order; every offset follows its record to the new place.
    blobs = [bytes(original[a:b]) for a, b in items]
    first = items[0][0]
    new_start = {}
    pos = first
    for (a, b) in reversed(items):
        new_start[a] = pos
        pos += b - a
    reordered = bytearray(original[:first]) + b"".join(reversed(blobs)) + original[items[-1][1]:]
    for pos in roots.values():
        put_ul(reordered, pos, new_start.get(get_ul(reordered, pos), 0))
    new_items, _ = records(reordered)
    for item in new_items:
        fields = record_fields(reordered, item)
        for element in (0x1400, 0x1420):
            if element in fields and get_ul(reordered, fields[element][0]):
                put_ul(reordered, fields[element][0], new_start[get_ul(reordered, fields[element][0])])
    open(f"{ROOT}/REORDER", "wb").write(reordered)

    by_type = {}
    for item in items:
        fields = record_fields(original, item)
        kind = bytes(original[fields[0x1430][0]:fields[0x1430][0] + fields[0x1430][1]]).strip().decode()
        by_type.setdefault(kind, []).append((item, fields))

    loops = bytearray(original)
    patients = by_type["PATIENT"]
    last_patient = max(patients, key=lambda p: p[0][0] if get_ul(loops, p[1][0x1400][0]) == 0 else -1)
    put_ul(loops, last_patient[1][0x1400][0], patients[0][0][0])       # the root chain starts again
    series = by_type["SERIES"][0]
    put_ul(loops, series[1][0x1420][0], patients[0][0][0])              # a series' children: a patient
    image = by_type["IMAGE"][0]
    put_ul(loops, image[1][0x1400][0], image[0][0])                      # an image is its own next
    open(f"{ROOT}/LOOPS", "wb").write(loops)

    nowhere = bytearray(original)
    put_ul(nowhere, patients[0][1][0x1400][0], patients[1][0][0] + 4)  # into the middle of an item
    put_ul(nowhere, by_type["SERIES"][1][1][0x1420][0], len(original) + 100)  # past the sequence
    open(f"{ROOT}/NOWHERE", "wb").write(nowhere)

    missing = bytearray(original)
    for item, fields in by_type["IMAGE"][:2]:
        value, length = fields[0x1500]
        text = bytes(missing[value:value + length])
        missing[value:value + length] = text.replace(b"IM00000", b"IX00000").replace(b"I000000", b"X000000")
    open(f"{ROOT}/MISSING", "wb").write(missing)


# --- Hostile directories, written from scratch. ---

def element(group, element_, vr, value):
    if isinstance(value, str):
        value = value.encode("latin-1")
    if len(value) % 2:
        value += b"\0" if vr == b"UI" else b" "
    if vr in LONG_VRS:
        return struct.pack("<HH2sHI", group, element_, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, element_, vr, len(value)) + value


def write_directory(path, records_, root=0):
    """records_: dicts with 'type', 'next', 'lower' (indexes or None) and 'keys' (extra elements).
    Offsets are computed from the records' places; `root` is the first root record's index."""
    meta = (element(2, 1, b"OB", b"\0\1") + element(2, 2, b"UI", "1.2.840.10008.1.3.10") +
            element(2, 3, b"UI", uid()) + element(2, 0x10, b"UI", "1.2.840.10008.1.2.1"))
    head = b"\0" * 128 + b"DICM" + element(2, 0, b"UL", struct.pack("<I", len(meta))) + meta
    top = element(4, 0x1130, b"CS", "HOSTILE")

    def body(offsets):
        items = b""
        for r in records_:
            content = b""
            content += element(4, 0x1400, b"UL", struct.pack("<I", offsets[r["next"]] if r.get("next") is not None else 0))
            content += element(4, 0x1410, b"US", struct.pack("<H", 0xFFFF))
            content += element(4, 0x1420, b"UL", struct.pack("<I", offsets[r["lower"]] if r.get("lower") is not None else 0))
            content += element(4, 0x1430, b"CS", r["type"])
            if "file" in r:
                content += element(4, 0x1500, b"CS", r["file"])
            for tag, vr, value in r.get("keys", []):
                content += element(tag[0], tag[1], vr, value)
            items += struct.pack("<HHI", 0xFFFE, 0xE000, len(content)) + content
        return items

    offsets = [0] * len(records_)
    for _ in range(2):
        start = len(head) + len(top) + 12 + 12 + 10 + 12  # (0004,1200), (0004,1202), (0004,1212), the SQ header
        pos = start
        items = body(offsets)
        # Item places: walk the items just written.
        places = []
        q = 0
        while q < len(items):
            places.append(start + q)
            q += 8 + struct.unpack_from("<I", items, q + 4)[0]
        offsets = places
    data = (head + top + element(4, 0x1200, b"UL", struct.pack("<I", offsets[root])) +
            element(4, 0x1202, b"UL", struct.pack("<I", offsets[root])) +
            element(4, 0x1212, b"US", struct.pack("<H", 0)) +
            struct.pack("<HH2sHI", 4, 0x1220, b"SQ", 0, len(items)) + items)
    open(path, "wb").write(data)


def hostile():
    refs = ["..\\..\\etc\\passwd", "/etc/passwd", "C:\\WINDOWS\\win.ini", "DATA\\..\\DATA\\P1\\S1\\CT\\IM000001",
            "DATA\\\\IM000001", "DATA\\P1", "NUL", "DATA\\P1\\S1\\CT\\IM000001", "DATA\\P1\\S1\\CT2\\IM000001"]
    rs = [
        {"type": "PATIENT", "next": len(refs) + 3, "lower": 1,
         "keys": [((0x10, 0x10), b"PN", "Hostile^Test"), ((0x10, 0x20), b"LO", "H1")]},
        {"type": "STUDY", "lower": 2, "keys": [((0x20, 0x0D), b"UI", "1.2.3.4.5.6789")]},
        {"type": "SERIES", "lower": 3, "keys": [((0x20, 0x11), b"IS", "7"), ((0x08, 0x60), b"CS", "CT")]},
    ]
    for i, ref in enumerate(refs):
        r = {"type": "IMAGE", "file": ref}
        if i + 1 < len(refs):
            r["next"] = len(rs) + 1
        rs.append(r)
    # A patient, study and series without keys; an image outside every patient.
    base = len(rs)
    rs += [
        {"type": "PATIENT", "lower": base + 1, "next": base + 4},
        {"type": "STUDY", "lower": base + 2},
        {"type": "SERIES", "lower": base + 3},
        {"type": "IMAGE", "file": "DATA\\P1\\S2\\MR\\I0000001"},
        {"type": "IMAGE", "file": "DATA\\P2\\S3\\RTDOSE"},
    ]
    write_directory(f"{ROOT}/HOSTILE", rs)


def lower_case_copy():
    target = f"{ROOT}/lower"
    for folder, _, files in os.walk(f"{ROOT}/DATA"):
        for name in files:
            if name == "GDCMDIR":
                continue
            source = os.path.join(folder, name)
            relative = os.path.relpath(source, ROOT).lower()
            if relative.endswith("im000002"):
                relative += ";1"
            os.makedirs(os.path.join(target, os.path.dirname(relative)), exist_ok=True)
            shutil.copyfile(source, os.path.join(target, relative))
    shutil.copyfile(f"{ROOT}/DICOMDIR", f"{target}/DICOMDIR")


def fuzz_seeds():
    corpus = "../../../fuzz/corpus/plugin"
    for name in ("DICOMDIR", "DATA/GDCMDIR", "IMPLICIT", "BIGEND", "ZEROOFFS", "REORDER", "LOOPS", "NOWHERE", "MISSING", "HOSTILE"):
        shutil.copyfile(f"{ROOT}/{name}", f"{corpus}/dicomdir_{os.path.basename(name).lower()}")
    # The fuzz target opens its input as input.dcm and extracts every entry to entry.out beside it.
    rs = [{"type": "PATIENT", "lower": 1}, {"type": "STUDY", "lower": 2}, {"type": "SERIES", "lower": 3},
          {"type": "IMAGE", "file": "INPUT.DCM", "next": 4}, {"type": "IMAGE", "file": "entry.out", "next": 5},
          {"type": "IMAGE", "file": "..\\input.dcm"}]
    write_directory(f"{corpus}/dicomdir_self_reference", rs)


if __name__ == "__main__":
    make_media()
    run("dcmmkdir", "--recurse", "+I", "-Pgp", "DICOMDIR", "DATA")
    run("gdcmgendir", "-r", "-i", "DATA", "-o", "DATA/GDCMDIR")
    run("dcmconv", "+ti", "DICOMDIR", "IMPLICIT")
    run("dcmconv", "+tb", "DICOMDIR", "BIGEND")
    derived()
    hostile()
    lower_case_copy()
    fuzz_seeds()
