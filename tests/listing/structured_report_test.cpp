// The SR content tree as text: each value type's line, damaged items, the depth limit, and the
// tree of four reports made by pydicom compared with dcmtk's dsrdump of the same files.
#include "listing/structured_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/values.h"
#include "listing/listing.h"
#include "support/dicom_writer.h"

using testing_dicom::Concat;
using testing_dicom::kUndefined;
using testing_dicom::Preamble;
using testing_dicom::Writer;

namespace {

// A failed parse is recorded as a test failure, but the file is still returned, so the report can
// be made from what was read.
DicomFile LoadBytes(const ByteBuffer& bytes) {
  DicomFile file;
  file.bytes = bytes;
  file.fileSize = file.bytes.size();
  EXPECT_TRUE(LoadDicomBytes(file));
  return file;
}

// Binary mode keeps the bytes as they are. A missing fixture gives an empty buffer and no failure
// here; it shows up later, when the buffer is parsed or its lines are counted.
ByteBuffer ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/sr/" + name, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writing content items: every sequence and item of undefined length, as SR writers do.
struct Sr {
  // Gives the three code attributes without an item header around them; `Sequence` adds that.
  static ByteBuffer Code(std::string value, std::string scheme, std::string meaning) {
    Writer w;
    w.Text(0x0008, 0x0100, "SH", value).Text(0x0008, 0x0102, "SH", scheme).Text(0x0008, 0x0104, "LO", meaning);
    return w.bytes;
  }
  // The items are passed as ready-made bytes, so calls can be nested to any depth from the inside
  // out. An empty list writes the header and the delimiter with nothing between them, which the
  // tests of sequences without an item rely on.
  static void Sequence(Writer& w, uint16_t group, uint16_t element, const std::vector<ByteBuffer>& items) {
    w.Header(group, element, "SQ", kUndefined);
    for (const ByteBuffer& item : items) w.Item().Raw(item).ItemEnd();
    w.SequenceEnd();
  }
  // Relationship, value type and conceptName name of an item, then `rest` (its value attributes).
  static ByteBuffer Item(std::string relationship, std::string type, std::string conceptName, const ByteBuffer& rest) {
    // An empty string leaves its attribute out, which is how the items without a relationship,
    // type or name are made. The name carries a fixed code, and the expected lines show just its
    // meaning.
    Writer w;
    if (!relationship.empty()) w.Text(0x0040, 0xA010, "CS", relationship);
    if (!type.empty()) w.Text(0x0040, 0xA040, "CS", type);
    if (!conceptName.empty()) Sequence(w, 0x0040, 0xA043, {Code("C1", "99Q", conceptName)});
    w.Raw(rest);
    return w.bytes;
  }
  // A file whose root container holds `items`, and its data set alone.
  static ByteBuffer Document(const std::vector<ByteBuffer>& items) {
    return Concat(Preamble("1.2.840.10008.1.2.1"), DataSet(items));
  }
  // The value type and the content sequence at the top level are what makes this a report. The
  // sequence is written even when `items` is empty.
  static ByteBuffer DataSet(const std::vector<ByteBuffer>& items) {
    Writer w;
    w.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.33");
    w.Text(0x0040, 0xA040, "CS", "CONTAINER");
    Sequence(w, 0x0040, 0xA043, {Code("126000", "DCM", "Imaging Measurement Report")});
    Sequence(w, 0x0040, 0xA730, items);
    return w.bytes;
  }
};

std::vector<std::string> TreeLines(const std::u16string& text) {
  const std::string utf8 = WideToUtf8(text);
  const size_t start = utf8.find("=== Content Tree ===\r\n");
  std::vector<std::string> lines;
  // Without the heading there is no tree, and the empty result lets the callers fail on the number
  // of lines.
  if (start == std::string::npos) return lines;
  // 22 is the length of the heading, 20 characters and its CR LF. Lines[0] is then the root of the
  // tree.
  std::istringstream in(utf8.substr(start + 22));
  for (std::string line; std::getline(in, line);) {
    // `getline` splits at the LF and leaves the CR, which has to go or no comparison with a plain
    // string would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The line of the first item under the root, without its indentation and identifier.
std::string FirstItemLine(const ByteBuffer& file) {
  const std::vector<std::string> lines = TreeLines(StructuredReport(LoadBytes(file)).text);
  if (lines.size() < 2) return "<no item line>";
  const std::string& line = lines[1];
  // An item line reads "  1.1  CONTAINS TEXT  Note = x". Searching from position 2 passes over the
  // indentation, so the double space found is the one behind the identifier. This fits items
  // directly under the root.
  const size_t gap = line.find("  ", 2);
  return gap == std::string::npos ? line : line.substr(gap + 2);
}

// Copies the buffer out of a writer that was built in one chained expression and is gone once the
// expression ends.
ByteBuffer Bytes(const Writer& w) { return w.bytes; }

// Builds from the inside out: the number and its units sequence form the item of the measured
// value sequence.
ByteBuffer Measured(std::string value, ByteBuffer unit) {
  Writer mv;
  mv.Text(0x0040, 0xA30A, "DS", value);
  Sr::Sequence(mv, 0x0040, 0x08EA, {unit});
  Writer w;
  Sr::Sequence(w, 0x0040, 0xA300, {mv.bytes});
  return w.bytes;
}

// `more` goes inside the reference item, behind the two UIDs. Frames, segments, channels and a
// presentation state belong to the referenced object, not to the content item.
ByteBuffer SopReference(std::string sopClass, std::string instance, const ByteBuffer& more = {}) {
  Writer ref;
  ref.Text(0x0008, 0x1150, "UI", sopClass).Text(0x0008, 0x1155, "UI", instance).Raw(more);
  Writer w;
  Sr::Sequence(w, 0x0008, 0x1199, {ref.bytes});
  return w.bytes;
}

ByteBuffer Floats(uint16_t group, uint16_t element, std::vector<float> values) {
  Writer w;
  // The length is in bytes, 4 for each float. The values go through `memcpy` because the writer
  // takes integers, and copying is the defined way to get at the bits.
  w.Header(group, element, "FL", uint32_t(values.size() * 4));
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    w.U32(bits);
  }
  return w.bytes;
}

ByteBuffer Doubles(uint16_t group, uint16_t element, std::vector<double> values) {
  Writer w;
  w.Header(group, element, "FD", uint32_t(values.size() * 8));
  for (double v : values) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // The low half goes first, as little endian wants it: 0.25 is 3FD00000 00000000, so the zeros
    // are written before 3FD00000.
    w.U32(uint32_t(bits)).U32(uint32_t(bits >> 32));
  }
  return w.bytes;
}

// The path of a by-reference item, as positions counted from 1 with the root first: {1, 7, 3} is
// the third child of the seventh child of the root.
ByteBuffer References(std::vector<uint32_t> path) {
  Writer w;
  w.Header(0x0040, 0xDB73, "UL", uint32_t(path.size() * 4));
  for (uint32_t v : path) w.U32(v);
  return w.bytes;
}

struct Row {
  // Names the row in a failure message; it has no part in the document.
  const char* name;
  ByteBuffer item;
  std::string line;
};

TEST(StructuredReport, EachValueTypeHasItsLine) {
  // The rows are chosen in pairs where a value has two forms. A unit whose code and meaning are
  // both "mGy" is shown once, while "mm3" gets its meaning in brackets. A date of 8 digits is
  // given dashes, and one written differently is passed through unchanged.
  const Row rows[] = {
      {"text", Sr::Item("CONTAINS", "TEXT", "Finding", Bytes(Writer().Text(0x0040, 0xA160, "UT", "Two\r\nlines"))),
       "CONTAINS TEXT  Finding = Two\\nlines"},
      {"code",
       Sr::Item("CONTAINS", "CODE", "Site",
                [] {
                  Writer w;
                  Sr::Sequence(w, 0x0040, 0xA168, {Sr::Code("T-62000", "SRT", "Liver")});
                  return w.bytes;
                }()),
       "CONTAINS CODE  Site = Liver (T-62000, SRT)"},
      {"num in UCUM", Sr::Item("CONTAINS", "NUM", "CTDIvol", Measured("12.5", Sr::Code("mGy", "UCUM", "mGy"))),
       "CONTAINS NUM  CTDIvol = 12.5 mGy"},
      {"num with a named unit",
       Sr::Item("CONTAINS", "NUM", "Volume", Measured("3", Sr::Code("mm3", "UCUM", "cubic millimeter"))),
       "CONTAINS NUM  Volume = 3 mm3 (cubic millimeter)"},
      {"num without value",
       Sr::Item("CONTAINS", "NUM", "Area",
                [] {
                  Writer w;
                  // The measured value sequence is there but empty, and the qualifier below says
                  // why. Without the qualifier the line would be "<no measured value>", as in the
                  // damaged items.
                  Sr::Sequence(w, 0x0040, 0xA300, {});
                  Sr::Sequence(w, 0x0040, 0xA301, {Sr::Code("114000", "DCM", "Not a number")});
                  return w.bytes;
                }()),
       "CONTAINS NUM  Area = no value: Not a number (114000, DCM)"},
      {"num as floating point",
       Sr::Item("CONTAINS", "NUM", "Ratio",
                [] {
                  Writer mv;
                  // No decimal string is written, so the number can come just from the double.
                  mv.Raw(Doubles(0x0040, 0xA161, {0.25}));
                  Sr::Sequence(mv, 0x0040, 0x08EA, {Sr::Code("1", "UCUM", "no units")});
                  Writer w;
                  Sr::Sequence(w, 0x0040, 0xA300, {mv.bytes});
                  return w.bytes;
                }()),
       "CONTAINS NUM  Ratio = 0.25 1 (no units)"},
      {"datetime",
       Sr::Item("HAS OBS CONTEXT", "DATETIME", "Start",
                Bytes(Writer().Text(0x0040, 0xA120, "DT", "20261218101500.25-0500"))),
       "HAS OBS CONTEXT DATETIME  Start = 2026-12-18 10:15:00.25 -0500"},
      {"datetime of a day",
       Sr::Item("HAS OBS CONTEXT", "DATETIME", "Day", Bytes(Writer().Text(0x0040, 0xA120, "DT", "20261218"))),
       "HAS OBS CONTEXT DATETIME  Day = 2026-12-18"},
      {"date",
       Sr::Item("HAS OBS CONTEXT", "DATE", "Study Date", Bytes(Writer().Text(0x0040, 0xA121, "DA", "20261217"))),
       "HAS OBS CONTEXT DATE  Study Date = 2026-12-17"},
      {"date not as the standard writes it",
       Sr::Item("HAS OBS CONTEXT", "DATE", "Study Date", Bytes(Writer().Text(0x0040, 0xA121, "DA", "2026.12.17"))),
       "HAS OBS CONTEXT DATE  Study Date = 2026.12.17"},
      {"time",
       Sr::Item("HAS OBS CONTEXT", "TIME", "Study Time", Bytes(Writer().Text(0x0040, 0xA122, "TM", "091500.5"))),
       "HAS OBS CONTEXT TIME  Study Time = 09:15:00.5"},
      {"uidref",
       Sr::Item("HAS OBS CONTEXT", "UIDREF", "Syntax",
                Bytes(Writer().Text(0x0040, 0xA124, "UI", "1.2.840.10008.1.2.1"))),
       "HAS OBS CONTEXT UIDREF  Syntax = 1.2.840.10008.1.2.1  = Explicit VR Little Endian"},
      {"pname",
       Sr::Item("HAS OBS CONTEXT", "PNAME", "Observer", Bytes(Writer().Text(0x0040, 0xA123, "PN", "Smith^Jane"))),
       "HAS OBS CONTEXT PNAME  Observer = Smith^Jane"},
      {"composite", Sr::Item("CONTAINS", "COMPOSITE", "", SopReference("1.2.840.10008.5.1.4.1.1.11.1", "1.2.3")),
       "CONTAINS COMPOSITE  Grayscale Softcopy Presentation State Storage 1.2.3"},
      {"image with frames and a presentation state",
       Sr::Item("CONTAINS", "IMAGE", "",
                SopReference("1.2.840.10008.5.1.4.1.1.2", "1.2.4",
                             [] {
                               Writer w;
                               // The backslash separates the values of one attribute, here frames
                               // 2 and 5. It is doubled for C++.
                               w.Text(0x0008, 0x1160, "IS", "2\\5");
                               // The same sequence tag is used once more inside the reference
                               // item, where it names the presentation state. A reader that
                               // searched all levels at once would mix up the two references.
                               Sr::Sequence(w, 0x0008, 0x1199, {Bytes(Writer().Text(0x0008, 0x1155, "UI", "1.2.5"))});
                               return w.bytes;
                             }())),
       "CONTAINS IMAGE  CT Image Storage 1.2.4, frames 2\\5, presentation state 1.2.5"},
      {"image of a segmentation",
       Sr::Item("CONTAINS", "IMAGE", "Mask", SopReference("1.2.9.9", "1.2.6", Bytes(Writer().US(0x0062, 0x000B, {3})))),
       "CONTAINS IMAGE  Mask = 1.2.9.9 1.2.6, segments 3"},
      {"waveform",
       Sr::Item("CONTAINS", "WAVEFORM", "",
                SopReference("1.2.840.10008.5.1.4.1.1.9.1.1", "1.2.7", Bytes(Writer().US(0x0040, 0xA0B0, {1, 2})))),
       "CONTAINS WAVEFORM  12-lead ECG Waveform Storage 1.2.7, channels 1\\2"},
      {"scoord of five points",
       Sr::Item("INFERRED FROM", "SCOORD", "Outline",
                Concat(Floats(0x0070, 0x0022, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                       Bytes(Writer().Text(0x0070, 0x0023, "CS", "POLYLINE")))),
       "INFERRED FROM SCOORD  Outline = POLYLINE, 5 points: (1, 2), (3, 4), (5, 6), ..."},
      {"scoord3d",
       Sr::Item(
           "INFERRED FROM", "SCOORD3D", "Point",
           Concat(Concat(Doubles(0x0070, 0x0022, {1.5, 2, 3}), Bytes(Writer().Text(0x0070, 0x0023, "CS", "POINT"))),
                  Bytes(Writer().Text(0x3006, 0x0024, "UI", "1.2.8")))),
       "INFERRED FROM SCOORD3D  Point = POINT, 1 point: (1.5, 2, 3) in frame of reference 1.2.8"},
      {"tcoord",
       Sr::Item("INFERRED FROM", "TCOORD", "Beat",
                Bytes(Writer().Text(0x0040, 0xA130, "CS", "SEGMENT").Text(0x0040, 0xA138, "DS", "0.5\\1.25"))),
       "INFERRED FROM TCOORD  Beat = SEGMENT, time offsets 0.5\\1.25"},
      {"table", Sr::Item("CONTAINS", "TABLE", "Counts", Bytes(Writer().UL(0x0040, 0xA802, 3).UL(0x0040, 0xA803, 2))),
       "CONTAINS TABLE  Counts = 3 rows x 2 columns"},
      {"container",
       Sr::Item("CONTAINS", "CONTAINER", "Group", Bytes(Writer().Text(0x0040, 0xA050, "CS", "CONTINUOUS"))),
       "CONTAINS CONTAINER  Group  [CONTINUOUS]"},
      {"observation date-time on its item",
       Sr::Item("CONTAINS", "TEXT", "Note",
                Bytes(Writer().Text(0x0040, 0xA032, "DT", "20261218093000").Text(0x0040, 0xA160, "UT", "ok"))),
       "CONTAINS TEXT  Note = ok  {observed 2026-12-18 09:30:00}"},
      {"a value type of no release", Sr::Item("CONTAINS", "SPECTRUM", "Odd", {}),
       "CONTAINS SPECTRUM  Odd = <value type \"SPECTRUM\" not known>"},
  };
  // Each row is a document of its own, so its item is 1.1 and no row can affect another.
  for (const Row& row : rows) EXPECT_EQ(FirstItemLine(Sr::Document({row.item})), row.line) << row.name;
}

TEST(StructuredReport, DamagedItemsGetAMarkAndTheTreeGoesOn) {
  // The damaged item stands at 1.1, which decides the reference rows. {1, 1} is the item itself
  // and {1} the root above it. {1, 7, 3} fails because there is no seventh child, {1, 0} because
  // positions start at 1, and {2, 1} because a path has to start at the root, which is 1.
  const Row rows[] = {
      {"no value type", Sr::Item("CONTAINS", "", "Finding", {}), "CONTAINS <no value type>  Finding"},
      {"no relationship", Sr::Item("", "TEXT", "Note", Bytes(Writer().Text(0x0040, 0xA160, "UT", "x"))),
       "<no relationship> TEXT  Note = x"},
      {"value element missing", Sr::Item("CONTAINS", "TEXT", "Finding", {}),
       "CONTAINS TEXT  Finding = <TextValue missing>"},
      {"value element of a wrong VR",
       Sr::Item("CONTAINS", "TEXT", "Finding",
                [] {
                  Writer w;
                  // Writes the text value as a sequence. The tag is found, so the line reports the
                  // VR it has and does not call the element missing.
                  Sr::Sequence(w, 0x0040, 0xA160, {});
                  return w.bytes;
                }()),
       "CONTAINS TEXT  Finding = <TextValue has VR SQ>"},
      {"code sequence of a wrong VR",
       Sr::Item("CONTAINS", "CODE", "Site", Bytes(Writer().Text(0x0040, 0xA168, "LO", "Liver"))),
       "CONTAINS CODE  Site = <ConceptCodeSequence has VR LO>"},
      {"conceptName name sequence with no item",
       [] {
         Writer w;
         // Put together by hand, because `Sr::Item` writes a name sequence with one item or none
         // at all, but not an empty one.
         w.Text(0x0040, 0xA010, "CS", "CONTAINS").Text(0x0040, 0xA040, "CS", "TEXT");
         Sr::Sequence(w, 0x0040, 0xA043, {});
         w.Text(0x0040, 0xA160, "UT", "x");
         return w.bytes;
       }(),
       "CONTAINS TEXT  <ConceptNameCodeSequence has no item> = x"},
      {"code sequence with no item",
       Sr::Item("CONTAINS", "CODE", "Site",
                [] {
                  Writer w;
                  Sr::Sequence(w, 0x0040, 0xA168, {});
                  return w.bytes;
                }()),
       "CONTAINS CODE  Site = <ConceptCodeSequence has no item>"},
      {"code item with no code",
       Sr::Item("CONTAINS", "CODE", "Site",
                [] {
                  Writer w;
                  // The item exists but holds neither value, scheme nor meaning, just an attribute
                  // the line has no use for.
                  Sr::Sequence(w, 0x0040, 0xA168, {Bytes(Writer().Text(0x0008, 0x0105, "CS", "DCMR"))});
                  return w.bytes;
                }()),
       "CONTAINS CODE  Site = <code without value or meaning>"},
      {"num with an empty measured value sequence",
       Sr::Item("CONTAINS", "NUM", "Area",
                [] {
                  Writer w;
                  // The same empty sequence as in the table above, this time with no qualifier to
                  // explain it.
                  Sr::Sequence(w, 0x0040, 0xA300, {});
                  return w.bytes;
                }()),
       "CONTAINS NUM  Area = <no measured value>"},
      {"num whose units sequence has no item",
       Sr::Item("CONTAINS", "NUM", "Area",
                [] {
                  Writer mv;
                  mv.Text(0x0040, 0xA30A, "DS", "4");
                  // The units are damaged but the number is not, so the expected line keeps the 4
                  // and puts the mark where the unit would be.
                  Sr::Sequence(mv, 0x0040, 0x08EA, {});
                  Writer w;
                  Sr::Sequence(w, 0x0040, 0xA300, {mv.bytes});
                  return w.bytes;
                }()),
       "CONTAINS NUM  Area = 4 <MeasurementUnitsCodeSequence has no item>"},
      {"num with measured values of a wrong VR",
       Sr::Item("CONTAINS", "NUM", "Area", Bytes(Writer().Text(0x0040, 0xA300, "DS", "4"))),
       "CONTAINS NUM  Area = <MeasuredValueSequence has VR DS>"},
      {"scoord with no graphic data",
       Sr::Item("CONTAINS", "SCOORD", "Spot", Bytes(Writer().Text(0x0070, 0x0023, "CS", "POINT"))),
       "CONTAINS SCOORD  Spot = POINT, <GraphicData missing>"},
      {"scoord with text for graphic data",
       Sr::Item("CONTAINS", "SCOORD", "Spot",
                Bytes(Writer().Text(0x0070, 0x0023, "CS", "POINT").Text(0x0070, 0x0022, "DS", "1\\2"))),
       "CONTAINS SCOORD  Spot = POINT, <GraphicData has VR DS>"},
      {"image without its reference", Sr::Item("CONTAINS", "IMAGE", "", {}),
       "CONTAINS IMAGE  <ReferencedSOPSequence missing>"},
      {"content sequence of a wrong VR",
       Sr::Item("CONTAINS", "CONTAINER", "Group", Bytes(Writer().Text(0x0040, 0xA730, "LO", "x"))),
       "CONTAINS CONTAINER  Group"},
      {"reference to nowhere",
       Concat(Bytes(Writer().Text(0x0040, 0xA010, "CS", "INFERRED FROM")), References({1, 7, 3})),
       "INFERRED FROM -> item 1.7.3  <points nowhere>"},
      {"reference to item 0", Concat(Bytes(Writer().Text(0x0040, 0xA010, "CS", "INFERRED FROM")), References({1, 0})),
       "INFERRED FROM -> item 1.0  <points nowhere>"},
      {"reference not from the root",
       Concat(Bytes(Writer().Text(0x0040, 0xA010, "CS", "INFERRED FROM")), References({2, 1})),
       "INFERRED FROM -> item 2.1  <points nowhere>"},
      {"reference to itself", Concat(Bytes(Writer().Text(0x0040, 0xA010, "CS", "INFERRED FROM")), References({1, 1})),
       "INFERRED FROM -> item 1.1  <points to itself>"},
      {"reference to the root", Concat(Bytes(Writer().Text(0x0040, 0xA010, "CS", "INFERRED FROM")), References({1})),
       "INFERRED FROM -> item 1  <points to an item above it>"},
      {"reference of no identifier",
       Bytes(Writer().Text(0x0040, 0xA010, "CS", "INFERRED FROM").Header(0x0040, 0xDB73, "UL", 0)),
       "INFERRED FROM -> item   <no identifier>"},
      {"reference of a wrong VR",
       Bytes(Writer().Text(0x0040, 0xA010, "CS", "INFERRED FROM").Text(0x0040, 0xDB73, "LO", "1.1")),
       "INFERRED FROM <ReferencedContentItemIdentifier has VR LO>"},
  };
  for (const Row& row : rows) {
    // A healthy item after the damaged one is still listed.
    const ByteBuffer after = Sr::Item("CONTAINS", "TEXT", "After", Bytes(Writer().Text(0x0040, 0xA160, "UT", "fine")));
    const StructuredReportText report = StructuredReport(LoadBytes(Sr::Document({row.item, after})));
    ASSERT_TRUE(report.present) << row.name;
    const std::vector<std::string> lines = TreeLines(report.text);
    // Root, damaged item and healthy item make three lines. There may be more, since a content
    // sequence of a wrong VR adds a line below its item.
    ASSERT_GE(lines.size(), 3u) << row.name;
    // Skips indentation and identifier in the same way as `FirstItemLine`, which cannot be used
    // here because it returns the line without the rest of the tree.
    EXPECT_EQ(lines[1].substr(lines[1].find("  ", 2) + 2), row.line) << row.name;
    // The identifier 1.2 shows that a damaged item keeps its place in the numbering. If it were
    // dropped, references to later items would point to the wrong ones.
    EXPECT_EQ(lines.back(), "  1.2  CONTAINS TEXT  After = fine") << row.name;
  }
}

TEST(StructuredReport, AContentSequenceOfAWrongVrIsMarkedBelowItsItem) {
  const ByteBuffer item = Sr::Item("CONTAINS", "CONTAINER", "Group", Bytes(Writer().Text(0x0040, 0xA730, "LO", "x")));
  const std::vector<std::string> lines = TreeLines(StructuredReport(LoadBytes(Sr::Document({item}))).text);
  ASSERT_EQ(lines.size(), 3u);
  // Four spaces, one level deeper than the item: the mark stands where the children would be.
  EXPECT_EQ(lines[2], "    <ContentSequence has VR LO>");
}

// A chain of containers, each holding the next: `levels` content items below the root.
ByteBuffer Nested(int levels) {
  const ByteBuffer container = Sr::Item("CONTAINS", "CONTAINER", "Level", {});
  Writer w;
  // Leaves the sequence and the item open, so the next round writes inside them. For 3 levels this
  // opens two containers, and the text item goes into the second.
  for (int i = 1; i < levels; ++i) w.Raw(container).Header(0x0040, 0xA730, "SQ", kUndefined).Item();
  w.Raw(Sr::Item("CONTAINS", "TEXT", "Deepest", Bytes(Writer().Text(0x0040, 0xA160, "UT", "x"))));
  // Closes as many as were opened. `Document` adds the outermost item and its delimiters.
  for (int i = 1; i < levels; ++i) w.ItemEnd().SequenceEnd();
  return Sr::Document({w.bytes});
}

TEST(StructuredReport, ATreeDeeperThanTheLimitIsCutWithALine) {
  // A tree exactly as deep as the limit is shown in full; the first one to be cut is a level
  // deeper.
  const StructuredReportText atLimit = StructuredReport(LoadBytes(Nested(kMaxContentDepth)));
  EXPECT_FALSE(atLimit.cut);
  std::vector<std::string> lines = TreeLines(atLimit.text);
  EXPECT_EQ(
      lines.back(), std::string(size_t(kMaxContentDepth) * 2, ' ') + "1" + [] {
        std::string id;
        // For the limit of 16 this gives "1" followed by sixteen ".1", the identifier of the
        // deepest item.
        for (int i = 0; i < kMaxContentDepth; ++i) id += ".1";
        return id;
      }() + "  CONTAINS TEXT  Deepest = x");

  const StructuredReportText deeper = StructuredReport(LoadBytes(Nested(kMaxContentDepth + 1)));
  EXPECT_TRUE(deeper.cut);
  lines = TreeLines(deeper.text);
  // The notice is indented like the first item left out. The 16 is written into the expected text,
  // so a change of `kMaxContentDepth` has to be made here as well.
  EXPECT_EQ(lines.back(), std::string(size_t(kMaxContentDepth + 1) * 2, ' ') +
                              "... content nested deeper than 16 levels is not shown");
}

TEST(StructuredReport, ThousandsOfLevelsStillGiveTheDocument) {
  // The parser stops at its own nesting limit; the report shows what was parsed, cut at its own.
  const DicomFile file = LoadBytes(Nested(3000));
  // The warning is the sign that the parser gave up before the last level. The report must work
  // from such a partial data set.
  EXPECT_FALSE(file.warning.empty());
  const StructuredReportText report = StructuredReport(file);
  EXPECT_TRUE(report.present);
  EXPECT_TRUE(report.cut);
  // The root, one line per level and the notice come to the limit plus 2; the bound leaves one
  // line to spare. It shows that the output does not grow with the depth of the input.
  EXPECT_LE(TreeLines(report.text).size(), size_t(kMaxContentDepth) + 3);
}

TEST(StructuredReport, AFileCutInsideTheTreeShowsWhatItHolds) {
  ByteBuffer bytes = Sr::Document(
      {Sr::Item("CONTAINS", "TEXT", "Long", Bytes(Writer().Text(0x0040, 0xA160, "UT", std::string(400, 'a'))))});
  // Nine cuts, from 300 bytes missing down to 4. The first eight fall inside the 400-byte text,
  // and the last one inside the closing sequence delimiter.
  for (size_t keep = bytes.size() - 300; keep < bytes.size(); keep += 37) {
    DicomFile file;
    file.bytes.assign(bytes.begin(), bytes.begin() + ptrdiff_t(keep));
    file.fileSize = keep;
    // Refusing a cut file is allowed. What is tested is the report of a file that did load.
    if (!LoadDicomBytes(file)) continue;
    const StructuredReportText report = StructuredReport(file);
    EXPECT_TRUE(report.present) << keep;
    // The title lies in front of every cut, so it must be shown whatever happens to the text.
    EXPECT_NE(report.text.find(u"Imaging Measurement Report"), std::u16string::npos) << keep;
  }
}

TEST(StructuredReport, OnlyADataSetWithValueTypeAndContentSequenceIsAReport) {
  Writer image;
  // Has the value type but no content sequence, so one of the two conditions is missing.
  image.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2").Text(0x0040, 0xA040, "CS", "CONTAINER");
  EXPECT_FALSE(StructuredReport(LoadBytes(Concat(Preamble("1.2.840.10008.1.2.1"), image.bytes))).present);
  // Within items only: a Content Sequence nested in another sequence does not make a report.
  Writer nested;
  // Wraps a complete report data set in an item. Both attributes exist in the file, but not at the
  // top level.
  Sr::Sequence(nested, 0x0040, 0xA375, {Sr::DataSet({})});
  EXPECT_FALSE(StructuredReport(LoadBytes(Concat(Preamble("1.2.840.10008.1.2.1"), nested.bytes))).present);
  // An empty content sequence is enough: its presence counts, not what it holds.
  EXPECT_TRUE(StructuredReport(LoadBytes(Sr::Document({}))).present);
}

TEST(StructuredReport, HeadNamesTitleFlagsObserversAndKeys) {
  const StructuredReportText report = StructuredReport(LoadBytes(ReadFixture("dose_report.dcm")));
  const std::string text = WideToUtf8(report.text);
  // The head is what stands in front of the first blank line. It is compared as a whole, so the
  // order of the lines and the width of the labels are fixed along with the values.
  EXPECT_EQ(text.substr(0, text.find("\r\n\r\n")),
            "Title      : X-Ray Radiation Dose Report (113701, DCM)\r\n"
            "SOP class  : 1.2.840.10008.5.1.4.1.1.88.67\r\n"
            "Template   : TID 10011 (DCMR)\r\n"
            "Status     : COMPLETE, VERIFIED\r\n"
            "Verifier   : Roe^Richard^^Dr., Quorlith Hospital, 2026-12-18 11:00:00\r\n"
            "Content    : 2026-12-18 10:30:12.5\r\n"
            "Patient    : Doe^John, ID P-0027\r\n"
            "Study      : 1.2.826.0.1.3680043.8.1055.27.1, 2026-12-18 10:15:00, accession A27\r\n"
            "Series     : 1.2.826.0.1.3680043.8.1055.27.2.1.2, number 27, SR");
}

TEST(StructuredReport, TextsAreDecodedWithTheFilesCharacterSet) {
  const std::string text = WideToUtf8(StructuredReport(LoadBytes(ReadFixture("cad_report.dcm"))).text);
  // The expected texts are UTF-8 and include letters outside ASCII, from a patient name in the
  // head and a comment in the tree.
  EXPECT_NE(text.find("Patient    : Müller^Zoë, ID P-0027"), std::string::npos);
  EXPECT_NE(text.find("Comment = Dichte Struktur, Größe unklar"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// dcmtk's dsrdump of the same file: its tree, line for line, in shape (depth), relationship,
// value type, conceptName name and the values both show alike.

struct TreeLine {
  // 0 for the root. Both outputs indent by two spaces per level, so either reader divides the
  // leading spaces by 2.
  size_t depth = 0;
  std::string relationship;  // upper case
  std::string type;          // value type, or "" for a by-reference item
  std::string conceptName;
  std::string value;  // by-reference: the target identifier
};

// dsrdump writes relationships in lower case and our report in capitals. ASCII letters are enough
// for them.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// "<contains NUM:(,,"Mean CTDIvol")="55.2" (mGy,UCUM,"mGy")>" and "<inferred from 1.2>".
std::vector<TreeLine> DsrdumpTree(const std::string& dump) {
  std::vector<TreeLine> tree;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('<');
    // A tree line starts with the bracket, apart from its indentation. Other lines, such as the
    // head of the dump, are skipped even if they contain one.
    if (open == std::string::npos || line.find_first_not_of(' ') != open) continue;
    TreeLine t;
    t.depth = open / 2;
    // Searches from the end, because a text value may contain the same character.
    const size_t close = line.rfind('>');
    std::string body = line.substr(open + 1, close - open - 1);
    const size_t colon = body.find(':');
    if (colon == std::string::npos) {
      // Without a colon the line is a reference, as in "inferred from 1.2". The relationship may
      // have several words, so the last space is the one that separates it from the target.
      const size_t space = body.rfind(' ');
      t.relationship = Upper(body.substr(0, space));
      t.value = body.substr(space + 1);
    } else {
      const std::string head = body.substr(0, colon);
      const size_t space = head.rfind(' ');
      // The root has no relationship: its head is the value type alone and has no space.
      t.relationship = space == std::string::npos ? "" : Upper(head.substr(0, space));
      t.type = head.substr(space == std::string::npos ? 0 : space + 1);
      if (body.compare(colon, 2, ":(") == 0) {
        const size_t q1 = body.find('"', colon), q2 = body.find('"', q1 + 1);
        t.conceptName = body.substr(q1 + 1, q2 - q1 - 1);
        // Starts behind the closing quote, so that a bracket and equals sign within the name are
        // not taken for the separator. For the NUM line above, the value is then "55.2" with its
        // quotes, and the unit in brackets.
        t.value = body.substr(body.find(")=", q2) + 2);
      } else {
        // Without a concept name the value follows the colon and an equals sign, which the 2
        // skips.
        t.value = body.substr(colon + 2);
      }
    }
    tree.push_back(t);
  }
  return tree;
}

std::vector<TreeLine> OurTree(const std::u16string& text) {
  std::vector<TreeLine> tree;
  for (const std::string& line : TreeLines(text)) {
    if (line.empty()) continue;
    TreeLine t;
    const size_t start = line.find_first_not_of(' ');
    t.depth = start / 2;
    // Drops the identifier: "  1.2  CONTAINS TEXT  After = fine" has depth 1 and becomes "CONTAINS
    // TEXT  After = fine". References are compared by their target, and the items themselves by
    // position in the list.
    std::string rest = line.substr(line.find("  ", start) + 2);
    if (const size_t arrow = rest.find(" -> item "); arrow != std::string::npos) {
      t.relationship = rest.substr(0, arrow);
      // 9 is the length of the arrow text with its spaces. A mark behind the target stays in the
      // value and is cut off when the values are compared.
      t.value = rest.substr(arrow + 9);
      tree.push_back(t);
      continue;
    }
    const size_t gap = rest.find("  ");
    const std::string head = rest.substr(0, gap);
    // A relationship such as HAS OBS CONTEXT has spaces and a value type has none, so the last
    // space divides them.
    const size_t space = head.rfind(' ');
    t.relationship = space == std::string::npos ? "" : head.substr(0, space);
    t.type = head.substr(space == std::string::npos ? 0 : space + 1);
    std::string tail = gap == std::string::npos ? "" : rest.substr(gap + 2);
    // The first equals sign separates name and value. A later one, such as in front of the name of
    // a UID, stays in the value.
    if (const size_t eq = tail.find(" = "); eq != std::string::npos) {
      t.conceptName = tail.substr(0, eq);
      t.value = tail.substr(eq + 3);
    } else if (t.type == "CONTAINER") {
      t.conceptName = tail.substr(0, tail.find("  ["));
      // A container has no equals sign; its continuity stands in brackets behind the name. The
      // closing bracket stays in the value, which the prefix comparison does not mind.
      t.value = tail.substr(tail.find('[') + 1);
    } else {
      // With no equals sign the item has no concept name, as for an image, and the whole tail is
      // its value.
      t.value = tail;
    }
    tree.push_back(t);
  }
  return tree;
}

// Lets dates and times be compared whatever their punctuation: "2026-12-18 09:30:00" becomes
// 20261218093000.
std::string DigitsOf(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// Whether our value says what dsrdump's does, as far as the two show the same thing.
void ExpectSameValue(const TreeLine& ours, const TreeLine& theirs, const std::string& where) {
  // Where the two programs write a value differently, the part they share is compared. A value
  // type without a branch below, such as IMAGE or COMPOSITE, is checked for depth, relationship,
  // type and name but not for its value.
  const std::string& v = theirs.value;
  if (theirs.type.empty()) {
    EXPECT_EQ(ours.value.substr(0, ours.value.find(' ')), v) << where;
  } else if (theirs.type == "CODE") {
    // (value,scheme,"meaning")
    const size_t c1 = v.find(','), c2 = v.find(',', c1 + 1);
    // In (T-62000,SRT,"Liver") the commas are at 8 and 12, which gives T-62000 and SRT. The
    // meaning starts behind the quote at 14 and runs to the last quote, so commas and quotes
    // inside it do no harm.
    const std::string code = v.substr(1, c1 - 1), scheme = v.substr(c1 + 1, c2 - c1 - 1);
    const std::string meaning = v.substr(c2 + 2, v.rfind('"') - c2 - 2);
    EXPECT_EQ(ours.value, meaning + " (" + code + ", " + scheme + ")") << where;
  } else if (theirs.type == "NUM") {
    // "55.2" (mGy,UCUM,"mGy")
    const std::string number = v.substr(1, v.find('"', 1) - 1);
    const size_t p = v.find(" (");
    const std::string unit = v.substr(p + 2, v.find(',', p) - p - 2);
    // Compares as far as the unit code: for 55.2 and mGy that is 4 + 1 + 3 = 8 characters. Our
    // line may go on with the meaning of the unit.
    EXPECT_EQ(ours.value.substr(0, number.size() + 1 + unit.size()), number + " " + unit) << where;
  } else if (theirs.type == "TEXT" || theirs.type == "UIDREF" || theirs.type == "PNAME") {
    std::string text = v.substr(1, v.rfind('"') - 1);
    // dsrdump shortens long texts and ends them with three dots. Without the dots, what is left
    // must be the start of our value, which is not shortened.
    if (text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0) text.resize(text.size() - 3);
    EXPECT_EQ(ours.value.substr(0, text.size()), text) << where;
  } else if (theirs.type == "DATE" || theirs.type == "TIME" || theirs.type == "DATETIME") {
    EXPECT_EQ(DigitsOf(ours.value), DigitsOf(v)) << where;
  } else if (theirs.type == "SCOORD" || theirs.type == "SCOORD3D") {
    // Just the graphic type in front of the first comma is compared; the points are written in
    // different ways.
    EXPECT_EQ(ours.value.substr(0, ours.value.find(',')), v.substr(1, v.find(',') - 1)) << where;
  } else if (theirs.type == "CONTAINER") {
    EXPECT_EQ(ours.value.substr(0, v.size()), v) << where;
  }
}

class AgainstDsrdump : public testing::TestWithParam<const char*> {};

TEST_P(AgainstDsrdump, TreeHasTheSameShapeAndValues) {
  const std::string name = GetParam();
  const ByteBuffer dump = ReadFixture(name + ".dsrdump.txt");
  const std::vector<TreeLine> theirs = DsrdumpTree(std::string(dump.begin(), dump.end()));
  const StructuredReportText report = StructuredReport(LoadBytes(ReadFixture(name + ".dcm")));
  ASSERT_TRUE(report.present);
  const std::vector<TreeLine> ours = OurTree(report.text);
  // An absent dump gives an empty tree, and two empty trees would agree. This requires real
  // content before anything is compared.
  ASSERT_GT(theirs.size(), 4u);
  // Has to stop the test, since the loop pairs the lines by index and one missing line would make
  // the later ones all differ.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const std::string where = name + " line " + std::to_string(i + 1);
    EXPECT_EQ(ours[i].depth, theirs[i].depth) << where;
    EXPECT_EQ(ours[i].relationship, theirs[i].relationship) << where;
    EXPECT_EQ(ours[i].type, theirs[i].type) << where;
    EXPECT_EQ(ours[i].conceptName, theirs[i].conceptName) << where;
    ExpectSameValue(ours[i], theirs[i], where);
  }
}

// A name here needs two fixtures, the report as .dcm and the dump of that same file as
// .dsrdump.txt. When a report is changed, its dump has to be made again.
INSTANTIATE_TEST_SUITE_P(Reports, AgainstDsrdump,
                         testing::Values("dose_report", "measurement_report", "key_objects", "cad_report"));

}  // namespace
