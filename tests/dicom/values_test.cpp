// Element values: raw bytes, numbers in each VR and byte order, decimal strings, text through
// real code pages, and the lookups the image code relies on.
#include "dicom/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"
#include "support/dicom_writer.h"

using testing_dicom::Concat;
using testing_dicom::Preamble;
using testing_dicom::Writer;

namespace {

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";

DicomFile Load(const ByteBuffer& dataSet, bool bigEndian = false) {
  DicomFile file;
  file.bytes = Concat(Preamble(bigEndian ? kExplicitBig : kExplicitLittle), dataSet);
  file.fileSize = file.bytes.size();
  EXPECT_TRUE(LoadDicomBytes(file));
  return file;
}

// A file whose data set holds one element (0018,6020) with the VR and raw value bytes given.
DicomFile OneElement(std::string_view vr, std::string_view value, bool bigEndian = false) {
  Writer w(true, bigEndian);
  w.Element(0x0018, 0x6020, vr, value);
  return Load(w.bytes, bigEndian);
}

std::string FloatBytes(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return std::string{char(bits), char(bits >> 8), char(bits >> 16), char(bits >> 24)};
}

std::string DoubleBytes(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::string out;
  for (int i = 0; i < 8; ++i) out += char(bits >> (8 * i));
  return out;
}

struct NumbersCase {
  const char* what;
  const char* vr;
  std::string value;
  bool bigEndian;
  std::vector<double> expected;
};

TEST(ElementNumbers, ReadsEachVrInTheElementsByteOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumbersCase cases[] = {
      {"US of 3 bytes: the partial value is ignored", "US", "\x01\x02\x03", false, {513}},
      {"US of 1 byte: no number", "US", "\x01", false, {}},
      {"US little endian", "US", "\x01\x02", false, {513}},
      {"US big endian", "US", "\x01\x02", true, {258}},
      {"OW as unsigned 16-bit", "OW", "\x01\x02\xFF\xFF", false, {513, 65535}},
      {"SS FF FF", "SS", "\xFF\xFF", false, {-1}},
      {"UL FF FF FF FF", "UL", "\xFF\xFF\xFF\xFF", false, {4294967295.0}},
      {"SL FF FF FF FF", "SL", "\xFF\xFF\xFF\xFF", false, {-1}},
      {"SL big endian", "SL", "\xFF\xFF\xFF\xFE", true, {-2}},
      {"FL widened to double", "FL", FloatBytes(0.1f), false, {double(0.1f)}},
      {"FL of 6 bytes", "FL", FloatBytes(1.5f) + "\x01\x02", false, {1.5}},
      {"FD", "FD", DoubleBytes(1.0 / 3.0), false, {1.0 / 3.0}},
      {"DS with padding", "DS", " 1.5\\2.25 ", false, {1.5, 2.25}},
      {"DS with an empty value between", "DS", "1.5\\\\3", false, {1.5, 3}},
      {"DS of a single backslash", "DS", "\\", false, {}},
      {"DS that is not a number", "DS", "abc ", false, {0}},
      {"DS with exponent", "DS", "1e3\\+2.5E-1", false, {1000, 0.25}},
      {"DS with a dangling exponent", "DS", "1e", false, {1}},
      {"DS beginning with the point", "DS", ".5", false, {0.5}},
      {"DS stops at the first stray character", "DS", "12.5mm", false, {12.5}},
      {"DS overflow and underflow", "DS", "1e999\\-1e999\\1e-999", false, {inf, -inf, 0}},
      {"DS with a tab before the number", "DS", "\t7", false, {7}},
      {"DS in hexadecimal, as atof reads it", "DS", "0x10", false, {16}},
      {"IS negative", "IS", "-12 ", false, {-12}},
      {"IS in a big-endian file is text all the same", "IS", "42", true, {42}},
      {"OB gives no numbers", "OB", "\x01\x02", false, {}},
      {"AT gives no numbers", "AT", std::string("\x10\x00\x10\x00", 4), false, {}},
      {"LO gives no numbers", "LO", "12", false, {}},
      {"UN gives no numbers", "UN", "\x01\x02", false, {}},
  };
  for (const NumbersCase& c : cases) {
    DicomFile file = OneElement(c.vr, c.value, c.bigEndian);
    ASSERT_EQ(file.elements.size(), 1u) << c.what;
    EXPECT_EQ(ElementNumbers(file, &file.elements[0]), c.expected) << c.what;
  }
}

TEST(ElementNumbers, NothingAndEncapsulatedElementsGiveNoNumbers) {
  DicomFile file = OneElement("US", "\x01\x00");
  EXPECT_TRUE(ElementNumbers(file, nullptr).empty());
  DicomElement e = file.elements[0];
  e.encapsulated = true;
  EXPECT_TRUE(ElementNumbers(file, &e).empty());
}

TEST(ElementNumbers, AValueNotWhollyPresentGivesNoNumberAtAll) {
  DicomFile file = OneElement("US", "\x01\x00\x02\x00");
  DicomElement e = file.elements[0];
  e.length = 6;  // two bytes more than the file holds
  EXPECT_TRUE(ElementNumbers(file, &e).empty());
  e.valueOffset = size_t(-2);  // offset + length must not wrap
  EXPECT_TRUE(ElementNumbers(file, &e).empty());
  EXPECT_TRUE(ElementBytes(file, e).empty());
}

TEST(ElementNumbers, AValueCutByTheParserYieldsTheWholeValuesThatRemain) {
  Writer w;
  w.Header(0x0018, 0x6020, "US", 10).Raw(std::string("\x01\x00\x02\x00\x03", 5));
  DicomFile file = Load(w.bytes);
  ASSERT_EQ(file.elements.size(), 1u);
  EXPECT_EQ(file.elements[0].length, 5u);
  EXPECT_EQ(ElementNumbers(file, &file.elements[0]), (std::vector<double>{1, 2}));
}

TEST(ElementNumbers, TheMetaGroupOfABigEndianFileReadsLittleEndian) {
  Writer w(true, true);
  w.US(0x0028, 0x0010, {512});
  DicomFile file = Load(w.bytes, true);
  ASSERT_TRUE(file.bigEndian);
  const DicomElement* groupLength = FindElement(file, 0x0002, 0x0000);
  ASSERT_NE(groupLength, nullptr);
  std::vector<double> numbers = ElementNumbers(file, groupLength);
  ASSERT_EQ(numbers.size(), 1u);
  // The group length counts the meta elements after it: the data set begins right after them.
  EXPECT_EQ(numbers[0], double(file.elements[0].offset - groupLength->valueOffset - 4));
  EXPECT_EQ(ElementNumbers(file, FindElement(file, 0x0028, 0x0010)), std::vector<double>{512});
}

TEST(ElementNumbers, ALimitedReadStillCountsEveryValue) {
  Writer w;
  w.US(0x0018, 0x6020, std::vector<uint16_t>(100, 7));
  DicomFile file = Load(w.bytes);
  uint64_t total = 0;
  std::vector<double> first = ElementNumbers(file, &file.elements[0], 3, total);
  EXPECT_EQ(first, (std::vector<double>{7, 7, 7}));
  EXPECT_EQ(total, 100u);
}

TEST(ElementBytes, ReturnsTheValueUntrimmedAndCutToTheBytesThatRemain) {
  DicomFile file = OneElement("LO", std::string(" A \0", 4));
  EXPECT_EQ(ElementBytes(file, file.elements[0]), std::string(" A \0", 4));
  DicomElement e = file.elements[0];
  e.length = 100;
  EXPECT_EQ(ElementBytes(file, e), std::string(" A \0", 4));
  e.valueOffset = file.bytes.size() + 1;
  EXPECT_EQ(ElementBytes(file, e), "");
  e = file.elements[0];
  e.encapsulated = true;
  EXPECT_EQ(ElementBytes(file, e), "");
}

TEST(TrimValue, RemovesTrailingSpacesAndNulsThenLeadingSpaces) {
  EXPECT_EQ(TrimValue(std::string("  Name  \0", 9)), "Name");
  EXPECT_EQ(TrimValue(std::string("\0 A", 3)), std::string("\0 A", 3));  // a leading NUL stays
  EXPECT_EQ(TrimValue("    "), "");
  EXPECT_EQ(TrimValue(""), "");
}

TEST(ElementString, KeepsLeadingSpacesAndDropsTrailingSpacesAndNuls) {
  DicomFile file = OneElement("LO", std::string("  Name  \0", 9));
  EXPECT_EQ(ElementString(file, file.elements[0]), u"  Name");
}

// The file's code page applies to PN, LO, LT, SH, ST, UC and UT only; every other VR is 1252.
TEST(ElementString, OnlyTheCharacterSetVrsFollowTheSpecificCharacterSet) {
  for (const char* vr : {"PN", "LO", "LT", "SH", "ST", "UC", "UT", "CS", "AE", "UI"}) {
    Writer w;
    w.Text(0x0008, 0x0005, "CS", "ISO_IR 144");
    w.Element(0x0010, 0x0010, vr, "M\xE4");
    DicomFile file = Load(w.bytes);
    ASSERT_EQ(file.codePage, 28595u);
    bool follows = std::string_view("PN LO LT SH ST UC UT").find(vr) != std::string_view::npos;
    EXPECT_EQ(ElementString(file, file.elements[1]), follows ? u"M\u0444" : u"M\u00E4") << vr;
  }
}

TEST(ElementString, ACodePageThatCannotBeUsedFallsBackTo1252) {
  DicomFile file = OneElement("PN", "M\xE4\x80");
  file.codePage = 99999;
  EXPECT_EQ(ElementString(file, file.elements[0]), u"M\u00E4\u20AC");
}

struct CharsetCase {
  const char* term;
  uint32_t codePage;
  std::string value;
  std::u16string expected;
};

// Real code pages, converted by this platform; the Windows builds get the same table through
// MultiByteToWideChar.
TEST(ElementString, ConvertsThroughTheCodePageOfTheSpecificCharacterSet) {
  const CharsetCase cases[] = {
      {"", 1252, "M\xFC\x80\x81", u"M\u00FC\u20AC\u0081"},
      {"ISO_IR 100", 28591, "M\xFCller", u"M\u00FCller"},
      {"ISO_IR 101", 28592, "\xB1", u"\u0105"},
      {"ISO_IR 144", 28595, "\xC8\xD2\xD0\xDD", u"\u0428\u0432\u0430\u043D"},
      {"ISO_IR 126", 28597, "\xC1", u"\u0391"},
      {"ISO_IR 13", 932, "\x83\x84\x83\x7D\x83\x5F", u"\u30E4\u30DE\u30C0"},
      {"GBK", 936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {"GB18030", 54936, "\xD6\xD0\x81\x30\x81\x30", u"\u4E2D\u0080"},
      {"ISO_IR 192", 65001, "\xC3\xA4\xF0\x9F\x98\x80", u"\u00E4\U0001F600"},
      {"ISO 2022 IR 149", 949, "\xC8\xAB\xB1\xE6\xB5\xBF", u"\uD64D\uAE38\uB3D9"},
      {"ISO_IR 166", 874, "\xA1", u"\u0E01"},
  };
  for (const CharsetCase& c : cases) {
    Writer w;
    w.Text(0x0008, 0x0005, "CS", c.term);
    w.Element(0x0010, 0x0010, "PN", c.value);
    DicomFile file = Load(w.bytes);
    EXPECT_EQ(file.codePage, c.codePage) << c.term;
    EXPECT_EQ(ElementString(file, file.elements[1]), c.expected) << c.term;
  }
}

TEST(CodePageToWide, MalformedMultiByteTextStillConverts) {
  // A lead byte with nothing after it, and an invalid UTF-8 sequence: replaced, never dropped whole.
  EXPECT_FALSE(CodePageToWide(932, "A\x83").empty());
  EXPECT_EQ(CodePageToWide(932, "A\x83")[0], u'A');
  EXPECT_EQ(CodePageToWide(65001, "A\xFF")[0], u'A');
  EXPECT_EQ(CodePageToWide(65001, ""), u"");
  // A pair glibc's CP949 consumes and still calls invalid: replaced, and nothing read past it.
  EXPECT_EQ(CodePageToWide(949, "\xA2\xE8").size(), 1u);
  EXPECT_EQ(CodePageToWide(949, "A\xA2\xE8")[0], u'A');
}

TEST(WideToUtf8, ConvertsEveryPlaneWithoutByteOrderMark) {
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(WideToUtf8(u"A\u00E4\u4E2D\U0001F600"), "A\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(WideToUtf8, LoneSurrogatesBecomeReplacementCharacters) {
  const struct {
    const char* what;
    std::u16string text;
    std::string expected;
  } cases[] = {
      {"a high surrogate at the end", u"a" + std::u16string(1, char16_t(0xD83D)), "a\xEF\xBF\xBD"},
      {"a low surrogate alone", std::u16string(1, char16_t(0xDE00)) + u"b",
       "\xEF\xBF\xBD"
       "b"},
      {"a high surrogate before a letter", std::u16string(1, char16_t(0xD83D)) + u"c",
       "\xEF\xBF\xBD"
       "c"},
      {"two high surrogates, then a low one", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"the last two-byte and first three-byte characters", u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {"the largest character", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(c.text), c.expected) << c.what;
}

TEST(TruncateToInt32, TruncatesTowardZeroAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    int32_t expected;
  } cases[] = {{12.9, 12},
               {-3.7, -3},
               {1e12, 2147483647},
               {-1e12, -2147483647 - 1},
               {nan, 0},
               {2147483647.5, 2147483647},
               {-2147483648.9, -2147483647 - 1},
               {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(TruncateToInt32(c.value), c.expected) << c.value;
}

TEST(FirstNumber, ReadsTheFirstGroup0028ElementOfTheListOrGivesTheDefault) {
  Writer w;
  w.US(0x0028, 0x0010, {512, 3}).US(0x0028, 0x0011, {}).Text(0x0028, 0x0030, "DS", "0.5\\0.25");
  DicomFile file = Load(w.bytes);
  EXPECT_EQ(FirstNumber(file, file.elements, 0x0010, 7), 512);
  EXPECT_EQ(FirstNumber(file, file.elements, 0x0011, 7), 7);  // present, but no number
  EXPECT_EQ(FirstNumber(file, file.elements, 0x0030, 7), 0.5);
  EXPECT_EQ(FirstNumber(file, file.elements, 0x0100, 7), 7);  // absent
  EXPECT_EQ(FirstNumber(file, {}, 0x0010, 7), 7);
}

TEST(FirstInteger, TruncatesTheFirstNumberTowardZero) {
  const struct {
    const char* value;
    int32_t expected;
  } cases[] = {{"12.9", 12}, {"-3.7", -3}, {"1e12", 2147483647}, {"nan", 0}, {"", 0}};
  for (const auto& c : cases) {
    Writer w;
    w.Text(0x6000, 0x0010, "DS", c.value);
    DicomFile file = Load(w.bytes);
    EXPECT_EQ(FirstInteger(file, 0x6000, 0x0010), c.expected) << c.value;
  }
  DicomFile file = OneElement("US", "\x01\x00");
  EXPECT_EQ(FirstInteger(file, 0x6000, 0x0011), 0);
}

TEST(FindElement, PrefersTheDataSetAndSearchesTheTopLevelOnly) {
  Writer w;
  w.Text(0x0008, 0x0016, "UI", "1.2.4");
  w.Text(0x0002, 0x0010, "UI", "1.2.3");  // a stray meta element in the data set
  w.Header(0x0008, 0x1115, "SQ", testing_dicom::kUndefined)
      .Item()
      .Text(0x0020, 0x000E, "UI", "9")
      .ItemEnd()
      .SequenceEnd();
  DicomFile file = Load(w.bytes);
  const DicomElement* ts = FindElement(file, 0x0002, 0x0010);
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(TrimValue(ElementBytes(file, *ts)), "1.2.3");
  EXPECT_EQ(FindElement(file, 0x0020, 0x000E), nullptr);
  EXPECT_NE(FindElement(file, 0x0002, 0x0002), nullptr);  // from the meta group
}

}  // namespace
