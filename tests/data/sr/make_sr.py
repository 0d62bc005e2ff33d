#!/usr/bin/python3
"""Makes small structured reports with pydicom (run from this folder with Debian's python3, which
has python3-pydicom), then writes dcmtk's dsrdump of each beside it (NAME.dsrdump.txt): the
content tree as an independent reader sees it, which the tests compare with StructuredReport.txt.

- dose_report.dcm: X-Ray Radiation Dose SR, TID 10011, three CT irradiation events;
- measurement_report.dcm: Comprehensive 3D SR, TID 1500, with an image library, SCOORD, SCOORD3D,
  concept modifiers, observation date-times, a PNAME, a DATE and a TIME;
- key_objects.dcm: Key Object Selection, TID 2010, images, a composite and a waveform;
- cad_report.dcm: Mammography CAD SR, TID 4000, by-reference relationships, one of them to an
  item above it (a cycle for whoever follows references), in ISO_IR 100 with a Latin-1 text.
"""
import subprocess

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.8.1055.27."
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"
MG_IMAGE = "1.2.840.10008.5.1.4.1.1.1.2"
ECG = "1.2.840.10008.5.1.4.1.1.9.1.1"
GSPS = "1.2.840.10008.5.1.4.1.1.11.1"


def code(value, scheme, meaning):
    c = Dataset()
    c.CodeValue = value
    c.CodingSchemeDesignator = scheme
    c.CodeMeaning = meaning
    return c


def item(relationship, value_type, concept=None, children=None, **values):
    i = Dataset()
    if relationship:
        i.RelationshipType = relationship
    i.ValueType = value_type
    if concept:
        i.ConceptNameCodeSequence = Sequence([code(*concept)])
    for keyword, value in values.items():
        setattr(i, keyword, value)
    if value_type == "CONTAINER" and "ContinuityOfContent" not in values:
        i.ContinuityOfContent = "SEPARATE"
    if children:
        i.ContentSequence = Sequence(children)
    return i


def by_reference(relationship, *path):
    i = Dataset()
    i.RelationshipType = relationship
    i.ReferencedContentItemIdentifier = list(path)
    return i


def text(rel, concept, value, **kw):
    return item(rel, "TEXT", concept, TextValue=value, **kw)


def coded(rel, concept, value, children=None, **kw):
    return item(rel, "CODE", concept, children, ConceptCodeSequence=Sequence([code(*value)]), **kw)


def num(rel, concept, value, unit, children=None, **kw):
    mv = Dataset()
    mv.NumericValue = value
    mv.MeasurementUnitsCodeSequence = Sequence([code(unit[0], "UCUM", unit[1])])
    return item(rel, "NUM", concept, children, MeasuredValueSequence=Sequence([mv]), **kw)


def uidref(rel, concept, value):
    return item(rel, "UIDREF", concept, UID=value)


def sop(class_uid, instance_uid, **kw):
    r = Dataset()
    r.ReferencedSOPClassUID = class_uid
    r.ReferencedSOPInstanceUID = instance_uid
    for keyword, value in kw.items():
        setattr(r, keyword, value)
    return Sequence([r])


def document(name, number, sop_class, title, template, children, charset=None, **extra):
    ds = Dataset()
    if charset:
        ds.SpecificCharacterSet = charset
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = ROOT + "2.%d.1" % number
    ds.StudyDate = "20261218"
    ds.ContentDate = "20261218"
    ds.StudyTime = "101500"
    ds.ContentTime = "103012.5"
    ds.AccessionNumber = "A27"
    ds.Modality = "SR" if sop_class != "1.2.840.10008.5.1.4.1.1.88.59" else "KO"
    ds.PatientName = extra.pop("patient", "Doe^John")
    ds.PatientID = "P-0027"
    ds.StudyInstanceUID = ROOT + "1"
    ds.SeriesInstanceUID = ROOT + "2.%d.2" % number
    ds.SeriesNumber = "27"
    ds.InstanceNumber = "1"
    ds.ValueType = "CONTAINER"
    ds.ConceptNameCodeSequence = Sequence([code(*title)])
    ds.ContinuityOfContent = "SEPARATE"
    t = Dataset()
    t.MappingResource = "DCMR"
    t.TemplateIdentifier = template
    ds.ContentTemplateSequence = Sequence([t])
    ds.CompletionFlag = extra.pop("completion", "COMPLETE")
    ds.VerificationFlag = extra.pop("verification", "UNVERIFIED")
    if ds.VerificationFlag == "VERIFIED":
        v = Dataset()
        v.VerifyingObserverName = "Roe^Richard^^Dr."
        v.VerifyingOrganization = "Quorlith Hospital"
        v.VerificationDateTime = "20261218110000"
        v.VerifyingObserverIdentificationCodeSequence = Sequence()
        ds.VerifyingObserverSequence = Sequence([v])
    evidence = Dataset()
    evidence.StudyInstanceUID = ds.StudyInstanceUID
    series = Dataset()
    series.SeriesInstanceUID = ROOT + "3"
    series.ReferencedSOPSequence = sop(CT_IMAGE, ROOT + "4.1")
    evidence.ReferencedSeriesSequence = Sequence([series])
    ds.CurrentRequestedProcedureEvidenceSequence = Sequence([evidence])
    ds.ContentSequence = Sequence(children)

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = ROOT + "99"
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.preamble = b"\0" * 128
    ds.save_as(name + ".dcm", write_like_original=False)
    with open(name + ".dsrdump.txt", "wb") as f:
        f.write(subprocess.run(["dsrdump", "-q", "+U8", name + ".dcm"], stdout=subprocess.PIPE, check=True).stdout)


DCM = "DCM"
SRT = "SRT"


def ct_event(n, region, ctdi, dlp):
    source = item("CONTAINS", "CONTAINER", ("113831", DCM, "CT X-Ray Source Parameters"), [
        text("CONTAINS", ("113832", DCM, "Identification of the X-Ray Source"), "A"),
        num("CONTAINS", ("113733", DCM, "KVP"), "120", ("kV", "kV")),
        num("CONTAINS", ("113833", DCM, "Maximum X-Ray Tube Current"), "300", ("mA", "mA")),
    ])
    return item("CONTAINS", "CONTAINER", ("113819", DCM, "CT Acquisition"), [
        text("CONTAINS", ("125203", DCM, "Acquisition Protocol"), "Protocol %d" % n),
        coded("CONTAINS", ("123014", DCM, "Target Region"), region),
        coded("CONTAINS", ("113820", DCM, "CT Acquisition Type"), ("P5-08001", SRT, "Spiral Acquisition")),
        uidref("CONTAINS", ("113769", DCM, "Irradiation Event UID"), ROOT + "5.%d" % n),
        item("CONTAINS", "CONTAINER", ("113822", DCM, "CT Acquisition Parameters"), [
            num("CONTAINS", ("113824", DCM, "Exposure Time"), "10.5", ("s", "s")),
            num("CONTAINS", ("113826", DCM, "Nominal Single Collimation Width"), "0.625", ("mm", "mm")),
            source,
        ]),
        item("CONTAINS", "CONTAINER", ("113829", DCM, "CT Dose"), [
            num("CONTAINS", ("113830", DCM, "Mean CTDIvol"), ctdi, ("mGy", "mGy")),
            coded("CONTAINS", ("113835", DCM, "CTDIw Phantom Type"), ("113691", DCM, "IEC Body Dosimetry Phantom")),
            num("CONTAINS", ("113838", DCM, "DLP"), dlp, ("mGy.cm", "mGy.cm")),
        ]),
    ])


document("dose_report", 1, "1.2.840.10008.5.1.4.1.1.88.67", ("113701", DCM, "X-Ray Radiation Dose Report"), "10011", [
    coded("HAS CONCEPT MOD", ("121058", DCM, "Procedure reported"), ("P5-08000", SRT, "Computed Tomography X-Ray")),
    coded("HAS OBS CONTEXT", ("121005", DCM, "Observer Type"), ("121007", DCM, "Device")),
    uidref("HAS OBS CONTEXT", ("121012", DCM, "Device Observer UID"), ROOT + "6"),
    item("HAS OBS CONTEXT", "DATETIME", ("113809", DCM, "Start of X-Ray Irradiation"), DateTime="20261218101500+0100"),
    item("CONTAINS", "CONTAINER", ("113811", DCM, "CT Accumulated Dose Data"), [
        num("CONTAINS", ("113812", DCM, "Total Number of Irradiation Events"), "3", ("{events}", "events")),
        num("CONTAINS", ("113813", DCM, "CT Dose Length Product Total"), "1046.3", ("mGy.cm", "mGy.cm")),
    ]),
    ct_event(1, ("T-D1100", SRT, "Head"), "55.2", "820.1"),
    ct_event(2, ("T-D3000", SRT, "Chest"), "7.8", "150.7"),
    ct_event(3, ("T-D4000", SRT, "Abdomen"), "5.1", "75.5"),
], verification="VERIFIED")

scoord = item("INFERRED FROM", "SCOORD", ("111030", DCM, "Image Region"), [
    item("SELECTED FROM", "IMAGE", None, ReferencedSOPSequence=sop(CT_IMAGE, ROOT + "4.1")),
], GraphicType="POLYLINE", GraphicData=[10.5, 20.25, 33.0, 41.5])
scoord3d = item("INFERRED FROM", "SCOORD3D", ("111030", DCM, "Image Region"), None,
                GraphicType="POLYGON", ReferencedFrameOfReferenceUID=ROOT + "7",
                GraphicData=[1.0, 2.0, 3.0, 4.0, 2.0, 3.0, 4.0, 5.5, 3.0, 1.0, 2.0, 3.0])
group = item("CONTAINS", "CONTAINER", ("125007", DCM, "Measurement Group"), [
    text("HAS OBS CONTEXT", ("112039", DCM, "Tracking Identifier"), "Lesion 1"),
    uidref("HAS OBS CONTEXT", ("112040", DCM, "Tracking Unique Identifier"), ROOT + "8"),
    coded("CONTAINS", ("121071", DCM, "Finding"), ("M-03000", SRT, "Mass")),
    coded("HAS CONCEPT MOD", ("G-C0E3", SRT, "Finding Site"), ("T-62000", SRT, "Liver"), [
        coded("HAS CONCEPT MOD", ("G-C171", SRT, "Laterality"), ("G-A101", SRT, "Left")),
    ]),
    num("CONTAINS", ("G-A185", SRT, "Long Axis"), "23.4", ("mm", "mm"), [scoord],
        ObservationDateTime="20261218102233"),
    num("CONTAINS", ("G-D705", SRT, "Volume"), "1520", ("mm3", "cubic millimeter"), [scoord3d]),
])
document("measurement_report", 2, "1.2.840.10008.5.1.4.1.1.88.34", ("126000", DCM, "Imaging Measurement Report"), "1500", [
    coded("HAS CONCEPT MOD", ("121049", DCM, "Language of Content Item and Descendants"), ("eng", "RFC5646", "English"), [
        coded("HAS CONCEPT MOD", ("121046", DCM, "Country of Language"), ("US", "ISO3166_1", "United States")),
    ]),
    item("HAS OBS CONTEXT", "PNAME", ("121008", DCM, "Person Observer Name"), PersonName="Smith^Jane"),
    item("HAS OBS CONTEXT", "DATE", ("111060", DCM, "Study Date"), Date="20261217"),
    item("HAS OBS CONTEXT", "TIME", ("111061", DCM, "Study Time"), Time="0915"),
    item("CONTAINS", "CONTAINER", ("111028", DCM, "Image Library"), [
        item("CONTAINS", "CONTAINER", ("126200", DCM, "Image Library Group"), [
            item("CONTAINS", "IMAGE", None, ReferencedSOPSequence=sop(CT_IMAGE, ROOT + "4.1")),
        ]),
    ]),
    item("CONTAINS", "CONTAINER", ("126010", DCM, "Imaging Measurements"), [group]),
], verification="VERIFIED")

document("key_objects", 3, "1.2.840.10008.5.1.4.1.1.88.59", ("113000", DCM, "Of Interest"), "2010", [
    text("CONTAINS", ("113012", DCM, "Key Object Description"), "Two slices and the ECG"),
    item("CONTAINS", "IMAGE", None, ReferencedSOPSequence=sop(CT_IMAGE, ROOT + "4.1")),
    item("CONTAINS", "IMAGE", None,
         ReferencedSOPSequence=sop(CT_IMAGE, ROOT + "4.2", ReferencedFrameNumber=[2, 5])),
    item("CONTAINS", "COMPOSITE", None, ReferencedSOPSequence=sop(GSPS, ROOT + "4.3")),
    item("CONTAINS", "WAVEFORM", None,
         ReferencedSOPSequence=sop(ECG, ROOT + "4.4", ReferencedWaveformChannels=[1, 1, 1, 2])),
])

library = item("CONTAINS", "CONTAINER", ("111028", DCM, "Image Library"), [
    item("CONTAINS", "IMAGE", None, ReferencedSOPSequence=sop(MG_IMAGE, ROOT + "9.1")),
    item("CONTAINS", "IMAGE", None, ReferencedSOPSequence=sop(MG_IMAGE, ROOT + "9.2")),
])
finding = coded("INFERRED FROM", ("111059", DCM, "Single Image Finding"), ("F-01796", SRT, "Mammography breast density"), [
    by_reference("INFERRED FROM", 1, 2),          # the overall impression above: a cycle if followed
    item("HAS PROPERTIES", "SCOORD", ("111010", DCM, "Center"), [
        by_reference("SELECTED FROM", 1, 1, 1),   # the first image of the library
    ], GraphicType="POINT", GraphicData=[100.0, 200.0]),
    text("HAS PROPERTIES", ("111052", DCM, "Comment"), "Dichte Struktur, Größe unklar"),
])
document("cad_report", 4, "1.2.840.10008.5.1.4.1.1.88.50", ("111036", DCM, "Mammography CAD Report"), "4000", [
    library,
    coded("CONTAINS", ("111017", DCM, "CAD Processing and Findings Summary"), ("111242", DCM, "All algorithms succeeded; with findings"), [
        finding,
    ]),
    item("CONTAINS", "CONTAINER", ("111064", DCM, "Summary of Detections"), [
        by_reference("INFERRED FROM", 1, 2, 1),
    ]),
], charset="ISO_IR 100", patient="Müller^Zoë", completion="PARTIAL")


# Damaged reports, for the Wine comparison and the fuzz corpora (no dsrdump: it refuses them).
from pydicom.dataelem import DataElement


def save(name, ds):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = ROOT + "99"
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.preamble = b"\0" * 128
    ds.save_as(name + ".dcm", write_like_original=False)


def bare_root(number, children):
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.88.33"
    ds.SOPInstanceUID = ROOT + "2.%d.1" % number
    ds.PatientName = "Wang^Xiǎolóng"
    ds.ValueType = "CONTAINER"
    ds.ConceptNameCodeSequence = Sequence([code("126000", DCM, "Imaging Measurement Report")])
    ds.ContentSequence = Sequence(children)
    return ds


no_type = item("CONTAINS", "TEXT", ("1", "99Q", "No value type"), TextValue="x")
del no_type.ValueType
wrong_vr = item("CONTAINS", "TEXT", ("2", "99Q", "Text as a sequence"))
wrong_vr.add(DataElement(0x0040A160, "SQ", Sequence([Dataset()])))
empty_num = item("CONTAINS", "NUM", ("3", "99Q", "Empty measured value"), MeasuredValueSequence=Sequence())
no_code = item("CONTAINS", "CODE", ("4", "99Q", "Code without item"), ConceptCodeSequence=Sequence())
nameless = item("CONTAINS", "TEXT", None, TextValue="Grüße, κόσμε")
nameless.ConceptNameCodeSequence = Sequence()
save("damaged", bare_root(5, [
    no_type, wrong_vr, empty_num, no_code, nameless,
    by_reference("INFERRED FROM", 1, 9, 9),     # nowhere
    by_reference("INFERRED FROM", 1, 7),        # itself
    item("CONTAINS", "CONTAINER", ("5", "99Q", "Loop"), [by_reference("INFERRED FROM", 1, 8)]),
]))

# Forty levels: the parser stops at its nesting limit, the report at its own.
deepest = text("CONTAINS", ("6", "99Q", "Deepest"), "x")
for level in range(40):
    deepest = item("CONTAINS", "CONTAINER", ("7", "99Q", "Level %d" % (40 - level)), [deepest])
save("deep_tree", bare_root(6, [deepest]))
