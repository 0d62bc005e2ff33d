// The value column: numbers of each VR, tags, text with its replacements and cut, UID names,
// hexadecimal bytes, and the texts for empty, truncated, sequence and encapsulated values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dicom/dicom_file.h"
#include "listing/listing.h"
#include "support/dicom_writer.h"

using testing_dicom::Concat;
using testing_dicom::kUndefined;
using testing_dicom::Preamble;
using testing_dicom::Writer;

namespace {

DicomFile Load(const ByteBuffer& dataSet, bool bigEndian = false) {
  DicomFile file;
  file.bytes = Concat(Preamble(bigEndian ? "1.2.840.10008.1.2.2" : "1.2.840.10008.1.2.1"), dataSet);
  file.fileSize = file.bytes.size();
  EXPECT_TRUE(LoadDicomBytes(file));
  return file;
}

std::u16string ValueOf(std::string_view vr, std::string_view value, bool bigEndian = false) {
  Writer w(true, bigEndian);
  w.Element(0x0018, 0x6020, vr, value);
  DicomFile file = Load(w.bytes, bigEndian);
  EXPECT_EQ(file.elements.size(), 1u);
  return file.elements.empty() ? u"?" : ValueText(file, file.elements[0]);
}

std::string Repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::u16string Repeat16(std::u16string_view unit, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string FloatBytes(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return Le32(bits);
}

std::string DoubleBytes(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return Le32(uint32_t(bits)) + Le32(uint32_t(bits >> 32));
}

std::string B(const char* bytes, size_t n) { return std::string(bytes, n); }

struct ValueCase {
  const char* what;
  const char* vr;
  std::string value;
  bool bigEndian;
  std::u16string expected;
};

TEST(ValueText, RendersEachKindOfValueOnOneBoundedLine) {
  const ValueCase cases[] = {
      // Numbers.
      {"US of 1 byte: no whole value, no text", "US", "\x01", false, u""},
      {"US little endian", "US", "\x01\x02", false, u"513"},
      {"US big endian", "US", "\x01\x02", true, u"258"},
      {"US two values", "US", B("\x01\x00\x02\x00", 4), false, u"1\\2"},
      {"exactly 32 values: no suffix", "US", Repeat(B("\x01\x00", 2), 32), false, Repeat16(u"1\\", 31) + u"1"},
      {"33 values: 32 shown and the count", "US", Repeat(B("\x01\x00", 2), 33), false,
       Repeat16(u"1\\", 31) + u"1\\... (33 values)"},
      {"SS -1", "SS", "\xFF\xFF", false, u"-1"},
      {"UL largest", "UL", "\xFF\xFF\xFF\xFF", false, u"4294967295"},
      {"SL smallest", "SL", B("\x00\x00\x00\x80", 4), false, u"-2147483648"},
      {"SS smallest", "SS", B("\x00\x80", 2), false, u"-32768"},
      {"SS big endian", "SS", B("\xFF\xFE", 2), true, u"-2"},
      {"UL big endian", "UL", B("\x00\x01\x00\x02", 4), true, u"65538"},
      {"SL big endian, two values", "SL", B("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8), true, u"-1\\0"},
      {"UL of 6 bytes: one whole value", "UL", B("\x07\x00\x00\x00\x01\x00", 6), false, u"7"},
      {"US zero", "US", B("\x00\x00", 2), false, u"0"},
      {"FL 0.1 with seven digits", "FL", FloatBytes(0.1f), false, u"0.1"},
      {"FL 1/3", "FL", FloatBytes(1.0f / 3.0f), false, u"0.3333333"},
      {"FD 0.1", "FD", DoubleBytes(0.1), false, u"0.1"},
      {"FD 1/3 with fifteen digits", "FD", DoubleBytes(1.0 / 3.0), false, u"0.333333333333333"},
      {"FD large", "FD", DoubleBytes(6.02214076e23), false, u"6.02214076e+23"},
      // Attribute tags.
      {"AT two tags", "AT", B("\x10\x00\x10\x00\x20\x00\x0D\x00", 8), false, u"(0010,0010)\\(0020,000D)"},
      {"AT big endian", "AT", B("\x00\x10\x00\x10", 4), true, u"(0010,0010)"},
      {"AT of 3 bytes", "AT", B("\x10\x00\x10", 3), false, u""},
      {"AT with a partial group", "AT", B("\x10\x00\x10\x00\x20\x00", 6), false, u"(0010,0010)"},
      {"AT of 17 tags: 16 shown, nothing marks the rest", "AT", Repeat(B("\x08\x00\x16\x00", 4), 17), false,
       Repeat16(u"(0008,0016)\\", 15) + u"(0008,0016)"},
      // Text.
      {"UI with its name", "UI", B("1.2.840.10008.1.2.1\0", 20), false,
       u"1.2.840.10008.1.2.1  = Explicit VR Little Endian"},
      {"UI not in the table", "UI", B("1.2.3.4\0", 8), false, u"1.2.3.4"},
      {"UI that is a prefix of a known one", "UI", "1.2.840.10008.1.2.1.9", false, u"1.2.840.10008.1.2.1.9"},
      {"LO of spaces", "LO", "    ", false, u"(empty)"},
      {"LO of NULs", "LO", B("\0\0", 2), false, u"(empty)"},
      {"LT with CR LF, tab, form feed and other controls", "LT", "a\r\nb\tc\fd\x01\x1F", false, u"a\\nb c\\fd.."},
      {"leading spaces stay", "SH", "  x ", false, u"  x"},
      {"DS shown as text", "DS", "1.5\\2.25 ", false, u"1.5\\2.25"},
      {"text of 2000 characters: no cut", "LT", std::string(2000, 'a'), false, std::u16string(2000, u'a')},
      {"text of 2500 characters: cut at 2000", "LT", std::string(2500, 'a'), false,
       std::u16string(2000, u'a') + u" ..."},
      {"replacements count toward the cut", "LT", Repeat("\n", 1001), false, Repeat16(u"\\n", 1000) + u" ..."},
      // Bytes.
      {"OB of 3 bytes", "OB", "\x01\x02\x03", false, u"01 02 03"},
      {"OB of 32 bytes: no suffix", "OB", std::string(32, '\xAB'), false, Repeat16(u"AB ", 31) + u"AB"},
      {"OB of 100 bytes", "OB", std::string(100, '\x0F'), false, Repeat16(u"0F ", 31) + u"0F ... (100 bytes)"},
      {"UN shown as bytes", "UN", "\xFE\xFF", false, u"FE FF"},
      {"OW shown as bytes, not numbers", "OW", "\x01\x02", false, u"01 02"},
      {"OF shown as bytes", "OF", FloatBytes(1.0f), false, u"00 00 80 3F"},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(ValueOf(c.vr, c.value, c.bigEndian), c.expected) << c.what;
}

TEST(ValueText, AnEmptyValueIsShownAsEmptyEvenAtTheEndOfTheFile) {
  Writer w;
  w.Element(0x0018, 0x6020, "US", "");
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 1u);
  EXPECT_EQ(file.elements[0].valueOffset, file.bytes.size());
  EXPECT_EQ(ValueText(file, file.elements[0]), u"(empty)");
}

TEST(ValueText, AValuePastTheEndOfTheBytesIsTruncatedAndNotRead) {
  Writer w;
  w.Element(0x0018, 0x6020, "OB", "\x01\x02");
  DicomFile file = Load(w.bytes);
  DicomElement e = file.elements[0];
  e.length = 1000;
  EXPECT_EQ(ValueText(file, e), u"<truncated>");
  e.valueOffset = size_t(-4);  // position plus length must not wrap around
  EXPECT_EQ(ValueText(file, e), u"<truncated>");
  e.length = 0;
  EXPECT_EQ(ValueText(file, e), u"(empty)");
}

TEST(ValueText, SequencesAndEncapsulatedPixelDataAreSummarised) {
  Writer w;
  w.Header(0x0008, 0x1115, "SQ", kUndefined).Item().ItemEnd().Item(0).SequenceEnd();
  w.Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0).Item(4).Raw("abcd").SequenceEnd();
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 2u);
  EXPECT_EQ(ValueText(file, file.elements[0]), u"<sequence: 2 item(s)>");
  EXPECT_EQ(ValueText(file, file.elements[1]),
            u"<encapsulated pixel data: 2 fragment(s) incl. offset table, 28 bytes>");
}

TEST(ValueText, AnElementWithoutVrIsShownAsBytes) {
  Writer w;
  w.Element(0x0018, 0x6020, "LO", "AB");
  DicomFile file = Load(w.bytes);
  DicomElement e = file.elements[0];
  e.vr[0] = e.vr[1] = 0;
  EXPECT_EQ(ValueText(file, e), u"41 42");
}

TEST(ValueText, TextFollowsTheFileCodePageForCharacterSetVrsOnly) {
  Writer w;
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 192");
  w.Element(0x0010, 0x0010, "PN", "M\xC3\xBCller");
  w.Element(0x0008, 0x0060, "CS", "M\xC3\xBC");
  DicomFile file = Load(w.bytes);
  EXPECT_EQ(ValueText(file, file.elements[1]), u"M\u00FCller");
  EXPECT_EQ(ValueText(file, file.elements[2]), u"M\u00C3\u00BC");
}

// A long value is shown from its head alone; the result must be the one the whole value gives.
TEST(ValueText, LongValuesShowTheSameTextAsTheirWholeConversion) {
  const struct {
    const char* what;
    const char* charset;
    std::string value;
    std::u16string expected;
  } cases[] = {
      {"plain text", "", std::string(100000, 'a'), std::u16string(2000, u'a') + u" ..."},
      {"carriage returns before the text", "", std::string(50000, '\r') + "xyz", u"xyz"},
      {"multi-byte characters", "ISO_IR 192", Repeat("\xE4\xB8\xAD", 20000), std::u16string(2000, u'\u4E2D') + u" ..."},
      {"trailing spaces within the head", "", "abc" + std::string(40000, ' '), u"abc"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.Text(0x0008, 0x0005, "CS", c.charset);
    w.Element(0x0010, 0x4000, "LT", c.value);
    DicomFile file = Load(w.bytes);
    ASSERT_EQ(file.elements.size(), 2u) << c.what;
    EXPECT_EQ(ValueText(file, file.elements[1]), c.expected) << c.what;
  }
}

TEST(PrintableText, ReplacesControlsAndCutsAfterTheReplacements) {
  EXPECT_EQ(PrintableText(u"a\r\nb", 2000), u"a\\nb");
  EXPECT_EQ(PrintableText(u"\t\f\x7F\x1B", 2000), u" \\f\x7F.");
  EXPECT_EQ(PrintableText(u"abcdef", 3), u"abc ...");
  EXPECT_EQ(PrintableText(u"abc", 3), u"abc");
  EXPECT_EQ(PrintableText(u"a\nb", 2), u"a\\ ...");
  EXPECT_EQ(PrintableText(u"", 2000), u"");
}

// NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR end lines for Unicode-aware readers of Tags.txt.
TEST(PrintableText, LineAndParagraphSeparatorsAreControls) {
  EXPECT_EQ(PrintableText(u"a\u2028b\u2029c\u0085d\u0084\u2027", 2000), u"a.b.c.d\u0084\u2027");
  // The same through a UTF-8 value: the line stays one line.
  Writer w;
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 192");
  w.Element(0x0010, 0x4000, "LT",
            "one\xE2\x80\xA8"
            "two\xE2\x80\xA9"
            "three\xC2\x85"
            "four");
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 2u);
  EXPECT_EQ(ValueText(file, file.elements[1]), u"one.two.three.four");
}

// Values in sets switched by ISO 2022 escape sequences (the PS3.5 Annex I and J fixtures of
// tests/data/charsets): decoded, and still one line.
TEST(ValueText, CodeExtensionsAreDecodedOnOneLine) {
  const struct {
    const char* file;
    uint16_t group, element;
    std::u16string expected;
  } cases[] = {
      {"annex_i2_ir149.dcm", 0x0010, 0x4000, u"\uCCAB \uC904\\n\uB450 \uBC88\uC9F8 \uC904"},
      {"annex_j3_ir58.dcm", 0x0010, 0x4000,
       u"\u7B2C\u4E00\u884C\u6587\u5B57\u3002\\n\u7B2C\u4E8C\u884C\u6587\u5B57\u3002\\n"},
      {"annex_h31_ir87.dcm", 0x0010, 0x0010,
       u"Yamada^Tarou=\u5C71\u7530^\u592A\u90CE=\u3084\u307E\u3060^\u305F\u308D\u3046"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(QUORLITH_TEST_DATA) + "/charsets/" + c.file;
    DicomFile file;
    ASSERT_TRUE(LoadDicomFile(std::u16string(path.begin(), path.end()), file)) << c.file;
    const DicomElement* e = nullptr;
    for (const DicomElement& candidate : file.elements)
      if (candidate.group == c.group && candidate.element == c.element) e = &candidate;
    ASSERT_NE(e, nullptr) << c.file;
    EXPECT_EQ(ValueText(file, *e), c.expected) << c.file;
  }
}

TEST(PrintableText, NeverCutsASurrogatePairInHalf) {
  std::u16string text = std::u16string(1999, u'a') + u"\U0001F600" + u"b";
  EXPECT_EQ(PrintableText(text, 2000), std::u16string(1999, u'a') + u" ...");
  text = std::u16string(1998, u'a') + u"\U0001F600" + u"b";
  EXPECT_EQ(PrintableText(text, 2000), std::u16string(1998, u'a') + u"\U0001F600" + u" ...");
}

TEST(HexText, ShowsTheFirstBytesAndTheFullLength) {
  EXPECT_EQ(HexText("\x01\xAB", 2, 32), u"01 AB");
  EXPECT_EQ(HexText("\x01\xAB\x02", 3, 2), u"01 AB ... (3 bytes)");
  EXPECT_EQ(HexText("", 0, 32), u"");
  // Fewer bytes at hand than the length claims: only those are read.
  EXPECT_EQ(HexText("\x01", 40, 32), u"01 ... (40 bytes)");
}

}  // namespace

namespace {

// Inside a big-endian file, the meta group and the insides of a UN sequence are little endian;
// their numbers and tags must not be shown byte-swapped.
TEST(ValueText, LittleEndianValuesInsideABigEndianFileAreNotSwapped) {
  Writer inside(false, false);  // implicit VR little endian, as a UN sequence's items are
  inside.Item(kUndefined);
  inside.U16(0x0028).U16(0x0010).U32(2).U16(512);
  inside.U16(0x0028).U16(0x0009).U32(4).U16(0x0010).U16(0x0020);  // AT by the dictionary
  inside.ItemEnd().SequenceEnd();
  Writer w(true, true);
  w.Header(0x0009, 0x1010, "UN", kUndefined).Raw(inside.bytes);
  w.US(0x0028, 0x0011, {256});
  DicomFile file = Load(w.bytes, true);
  ASSERT_TRUE(file.warning.empty());
  ASSERT_EQ(file.elements.size(), 2u);
  ASSERT_EQ(file.elements[0].items.size(), 1u);
  const std::vector<DicomElement>& nested = file.elements[0].items[0].elements;
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(ValueText(file, nested[0]), u"512");
  EXPECT_EQ(ValueText(file, nested[1]), u"(0010,0020)");
  EXPECT_EQ(ValueText(file, file.elements[1]), u"256");
  std::u16string tags = TagsText(file, u"p");
  EXPECT_NE(tags.find(u"(0002,0000) UL      4  FileMetaInformationGroupLength         : 94\r\n"), std::u16string::npos);
}

// Damaged files of every kind must list without reading outside the bytes (run under the
// sanitizers): a valid file cut at every length, and with bytes overwritten at every position.
TEST(ValueText, DamagedFilesListWithoutReadingOutsideTheBytes) {
  Writer w;
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 192");
  w.Text(0x0010, 0x0010, "PN", "M\xC3\xBCller");
  w.Element(0x0020, 0x5000, "AT", std::string("\x10\x00\x10\x00\x20", 5));
  w.Element(0x0018, 0x6020, "FD", std::string(12, '\x7F'));
  w.Header(0x0008, 0x1115, "SQ", kUndefined).Item().Text(0x0020, 0x000E, "UI", "1.2.840.10008.1.2").ItemEnd();
  w.Item(20).Element(0x0028, 0x0010, "US", "\x01\x02\x03").SequenceEnd();
  w.Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0).Item(6).Raw("abcdef").SequenceEnd();
  ByteBuffer whole = Concat(Preamble("1.2.840.10008.1.2.1"), w.bytes);
  for (size_t cut = 132; cut <= whole.size(); ++cut) {
    DicomFile file;
    file.bytes.assign(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    if (!LoadDicomBytes(file)) continue;
    EXPECT_FALSE(TagsText(file, u"p").empty());
  }
  for (size_t pos = 132; pos < whole.size(); ++pos) {
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F), uint8_t(0x80)}) {
      DicomFile file;
      file.bytes = whole;
      file.bytes[pos] = value;
      if (!LoadDicomBytes(file)) continue;
      EXPECT_FALSE(TagsText(file, u"p").empty());
      for (const DicomElement& e : file.elements) SequenceText(file, e);
    }
  }
}

}  // namespace
