// Element parser: the tree it builds and the one warning it leaves, for well-formed and damaged
// data sets in every encoding.
#include "dicom/parser.h"

#include <gtest/gtest.h>

#include "dicom/dicom_file.h"
#include "dictionary/tag_dictionary.h"
#include "support/dicom_writer.h"

using testing_dicom::kUndefined;
using testing_dicom::Writer;

namespace {

struct Parsed {
  DicomFile file;
  bool result = false;
  uint64_t position = 0;
};

Parsed Parse(const ByteBuffer& bytes, ParseMode mode = {}, size_t start = 0) {
  Parsed p;
  p.file.bytes = bytes;
  p.position = start;
  p.result = ParseElements(p.file, p.position, p.file.bytes.size(), p.file.elements, mode, 0);
  return p;
}

std::string Vr(const DicomElement& e) { return std::string(e.vr, 2); }

std::vector<uint32_t> Tags(const std::vector<DicomElement>& list) {
  std::vector<uint32_t> tags;
  for (const DicomElement& e : list) tags.push_back(e.Tag());
  return tags;
}

// Every way the parse can stop before the end of the data names the stop and where it is; the
// elements before it stay listed. Stops inside an item of defined length are contained: the
// sequence goes on with its next item.
TEST(ParserTest, EveryEarlyStopLeavesAWarningWithItsOffset) {
  struct Case {
    const char* name;
    ByteBuffer bytes;
    std::u16string warning;
    std::vector<uint32_t> listed;      // top-level tags
    std::vector<size_t> itemElements;  // element count of each item of the first element
  };
  std::vector<Case> cases;
  for (int stray = 1; stray <= 7; ++stray) {
    Writer w;
    w.Text(0x0008, 0x0060, "CS", "CT").Raw(std::string(size_t(stray), '\x01'));
    cases.push_back({"trailing bytes", w.bytes, u"Incomplete element header at offset 10", {0x00080060}, {}});
  }
  {
    Writer w;
    w.Text(0x0008, 0x0060, "CS", "CT").ItemEnd().Text(0x0010, 0x0010, "PN", "Doe");
    cases.push_back({"item delimiter at the top level",
                     w.bytes,
                     u"Unexpected item delimitation tag at offset 10",
                     {0x00080060},
                     {}});
  }
  {
    Writer w;
    w.Text(0x0008, 0x0060, "CS", "CT").SequenceEnd().Text(0x0010, 0x0010, "PN", "Doe");
    cases.push_back({"sequence delimiter at the top level",
                     w.bytes,
                     u"Unexpected sequence delimitation tag at offset 10",
                     {0x00080060},
                     {}});
  }
  {
    Writer w;  // sequence at 0, item content from 20, its delimiter at 32
    w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(32).Text(0x0008, 0x1150, "UI", "1.2").ItemEnd();
    w.Text(0x0008, 0x1155, "UI", "1.2").Item(12).Text(0x0008, 0x1150, "UI", "1.2").SequenceEnd();
    w.Text(0x0010, 0x0010, "PN", "Doe");
    cases.push_back({"item delimiter inside a defined-length item",
                     w.bytes,
                     u"Unexpected item delimitation tag at offset 32",
                     {0x00081140, 0x00100010},
                     {1, 1}});
  }
  {
    Writer w;
    w.Header(0x0008, 0x1140, "SQ", 1000).Item(12).Text(0x0008, 0x1150, "UI", "1.2");
    cases.push_back({"sequence longer than the data",
                     w.bytes,
                     u"Sequence at offset 0 (tag 0008,1140) is longer than the bytes left for it",
                     {0x00081140},
                     {1}});
  }
  {
    Writer w;
    w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(100).Text(0x0008, 0x1150, "UI", "1.2");
    cases.push_back({"item longer than the data",
                     w.bytes,
                     u"Item at offset 12 is longer than the bytes left for it",
                     {0x00081140},
                     {1}});
  }
  {
    Writer w;
    w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(12).Text(0x0008, 0x1150, "UI", "1.2").Raw("\xFE\xFF\x00");
    cases.push_back({"item header cut", w.bytes, u"Incomplete item header at offset 32", {0x00081140}, {1}});
  }
  {
    Writer w;  // an undelimited item ends 3 bytes short of its sequence's end; the parse goes on after it
    w.Header(0x0008, 0x1140, "SQ", 23).Item().Text(0x0008, 0x1150, "UI", "1.2").Raw("\x01\x02\x03");
    w.Text(0x0010, 0x0010, "PN", "Doe");
    cases.push_back({"undelimited item cut inside a defined-length sequence",
                     w.bytes,
                     u"Incomplete item header at offset 32",
                     {0x00081140, 0x00100010},
                     {1}});
  }
  {
    Writer w;  // the truncated value is contained by its item; the invalid VR at 40 stops the parse
    w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(12).Header(0x0008, 0x1150, "UI", 20).Raw("1.2.").SequenceEnd();
    w.U16(0x0010).U16(0x0010).Raw("ZZ").U16(2).Raw("AB");
    cases.push_back({"contained problem, then a stop",
                     w.bytes,
                     u"Invalid VR at offset 40 (tag 0010,0010) (after an earlier problem inside an item: "
                     u"Value truncated (file ends prematurely))",
                     {0x00081140},
                     {1}});
  }
  {
    Writer w;  // two contained problems weigh as in one stopped parse: a cut value replaces
    w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(8).U16(0x0008).U16(0x1150).Raw("ZZ").U16(0);
    w.Item(12).Header(0x0008, 0x1150, "UI", 20).Raw("1.2.").SequenceEnd().Text(0x0010, 0x0010, "PN", "Doe");
    cases.push_back({"invalid VR, then a cut value, both contained",
                     w.bytes,
                     u"Value truncated (file ends prematurely)",
                     {0x00081140, 0x00100010},
                     {0, 1}});
  }
  {
    Writer w;  // ... and the first of two messages that do not replace stays
    w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(12).Header(0x0008, 0x1150, "UI", 20).Raw("1.2.");
    w.Item(8).U16(0x0008).U16(0x1150).Raw("ZZ").U16(0).SequenceEnd().Text(0x0010, 0x0010, "PN", "Doe");
    cases.push_back({"cut value, then an invalid VR, both contained",
                     w.bytes,
                     u"Value truncated (file ends prematurely)",
                     {0x00081140, 0x00100010},
                     {1, 0}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.bytes);
    EXPECT_EQ(p.file.warning, c.warning);
    EXPECT_EQ(Tags(p.file.elements), c.listed);
    std::vector<size_t> items;
    if (!p.file.elements.empty())
      for (const SequenceItem& item : p.file.elements[0].items) items.push_back(item.elements.size());
    EXPECT_EQ(items, c.itemElements);
  }
}

TEST(ParserTest, ItemTagWhereAnElementIsExpectedIsReportedWithItsPosition) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT").Item(0);
  Parsed p = Parse(w.bytes);
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.file.warning, u"Unexpected item tag at offset 10");
  EXPECT_EQ(p.position, 10u);
}

TEST(ParserTest, InvalidVrNamesPositionAndTagAndKeepsEarlierElements) {
  Writer w;
  w.bytes.assign(132, 0);
  w.U16(0x0008).U16(0x0016).Raw("ZZ").U16(2).Raw("12");
  Parsed p = Parse(w.bytes, {}, 132);
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.file.warning, u"Invalid VR at offset 132 (tag 0008,0016)");
  EXPECT_EQ(p.position, 132u);
}

TEST(ParserTest, FirstWarningIsKeptByMessagesThatDoNotReplace) {
  Parsed p;
  p.file.warning = u"earlier";
  Writer w;
  w.U16(0x0008).U16(0x0016).Raw("ZZ").U16(0);
  p.file.bytes = w.bytes;
  ParseElements(p.file, p.position, p.file.bytes.size(), p.file.elements, {}, 0);
  EXPECT_EQ(p.file.warning, u"earlier");
}

TEST(ParserTest, LongHeaderWithoutTwelveBytesIsTruncatedHeader) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT").U16(0x0009).U16(0x0010).Raw("OB").U16(0).U16(0);  // 10 of 12 header bytes
  Parsed p = Parse(w.bytes);
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.file.warning, u"Truncated header");
  EXPECT_EQ(p.file.elements.size(), 1u);
}

TEST(ParserTest, ValueRunningPastTheEndIsCutAndListed) {
  Writer w;
  w.Header(0x0009, 0x1000, "OB", 100).Raw(std::string(40, 'x'));
  Parsed p = Parse(w.bytes);
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.file.warning, u"Value truncated (file ends prematurely)");
  ASSERT_EQ(p.file.elements.size(), 1u);
  EXPECT_EQ(p.file.elements[0].length, 40u);
  EXPECT_EQ(p.position, w.bytes.size());
}

TEST(ParserTest, ValuePastTheEndOfADefinedItemIsCutAndTheSequenceGoesOn) {
  Writer w;
  w.Header(0x0008, 0x1140, "SQ", kUndefined);
  w.Item(12).Header(0x0008, 0x1150, "UI", 20).Raw("1.2.");  // 8 + 4 bytes of a 20-byte value
  w.Item(12).Text(0x0008, 0x1155, "UI", "1.2");
  w.SequenceEnd();
  w.Text(0x0010, 0x0010, "PN", "Doe");
  Parsed p = Parse(w.bytes);
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.file.warning, u"Value truncated (file ends prematurely)");
  ASSERT_EQ(p.file.elements.size(), 2u);
  const DicomElement& sq = p.file.elements[0];
  ASSERT_EQ(sq.items.size(), 2u);
  EXPECT_EQ(sq.items[0].elements[0].length, 4u);
  EXPECT_EQ(sq.items[1].elements.size(), 1u);
}

TEST(ParserTest, ImplicitVrTakesFallbackVrs) {
  struct Case {
    uint16_t group, element;
    const char* vr;
  } cases[] = {{0x0009, 0x0010, "LO"}, {0x0009, 0x1001, "UN"}, {0x0011, 0x0000, "UL"}};
  for (const Case& c : cases) {
    Writer w(false);
    w.Header(c.group, c.element, "", 4).Raw("abcd");
    Parsed p = Parse(w.bytes, {.explicitVr = false});
    ASSERT_EQ(p.file.elements.size(), 1u);
    EXPECT_EQ(Vr(p.file.elements[0]), c.vr) << std::hex << c.group << "," << c.element;
  }
}

TEST(ParserTest, ImplicitUndefinedLengthAndItemStartingUnAreSequences) {
  Writer w(false);
  w.Header(0x0009, 0x1002, "", kUndefined).Item(kUndefined).Header(0x0009, 0x1003, "", 2).Raw("ab").ItemEnd();
  w.SequenceEnd();
  w.Header(0x0009, 0x1004, "", 18).Item(10).Header(0x0009, 0x1005, "", 2).Raw("cd");
  Parsed p = Parse(w.bytes, {.explicitVr = false});
  EXPECT_TRUE(p.file.warning.empty()) << std::string(p.file.warning.begin(), p.file.warning.end());
  ASSERT_EQ(p.file.elements.size(), 2u);
  for (const DicomElement& e : p.file.elements) {
    EXPECT_EQ(Vr(e), "SQ");
    ASSERT_EQ(e.items.size(), 1u);
    EXPECT_EQ(e.items[0].elements.size(), 1u);
  }
  EXPECT_EQ(p.file.elements[0].length, 8u + 10 + 8 + 8);
  EXPECT_EQ(p.file.elements[1].length, 18u);
}

// PS3.5 6.2.2: whatever the data set's encoding, a UN value that is a sequence (undefined length,
// or a defined length starting with an Item tag) is read as implicit VR little endian; any other
// UN value stays a value.
TEST(ParserTest, UnSequenceIsImplicitLittleEndianInEveryEncoding) {
  enum class Value { undefinedSequence, definedSequence, shortItemTag, noItemTag };
  const struct Case {
    const char* what;
    bool explicitVr, bigEndian;
    Value value;
  } cases[] = {
      {"explicit little endian, undefined length", true, false, Value::undefinedSequence},
      {"explicit little endian, defined length", true, false, Value::definedSequence},
      {"explicit big endian, undefined length", true, true, Value::undefinedSequence},
      {"explicit big endian, defined length", true, true, Value::definedSequence},
      {"implicit little endian, undefined length", false, false, Value::undefinedSequence},
      {"implicit little endian, defined length", false, false, Value::definedSequence},
      {"explicit little endian, item tag in fewer than 8 bytes", true, false, Value::shortItemTag},
      {"explicit big endian, item tag in fewer than 8 bytes", true, true, Value::shortItemTag},
      {"implicit little endian, item tag in fewer than 8 bytes", false, false, Value::shortItemTag},
      {"explicit little endian, no item tag", true, false, Value::noItemTag},
      {"explicit big endian, no item tag", true, true, Value::noItemTag},
      {"implicit little endian, no item tag", false, false, Value::noItemTag},
  };
  for (const Case& c : cases) {
    Writer inner(false, false);
    if (c.value == Value::undefinedSequence)
      inner.Item(kUndefined).Header(0x0009, 0x1011, "", 2).Raw("xy").ItemEnd().SequenceEnd();
    else if (c.value == Value::definedSequence)
      inner.Item(10).Header(0x0009, 0x1011, "", 2).Raw("xy");
    else if (c.value == Value::shortItemTag)
      inner.Raw(std::string_view("\xFE\xFF\x00\xE0", 4));
    else
      inner.Raw("abcdefghij");
    Writer w(c.explicitVr, c.bigEndian);
    w.Header(0x0009, 0x1010, c.explicitVr ? "UN" : "",
             c.value == Value::undefinedSequence ? kUndefined : uint32_t(inner.bytes.size()));
    w.Raw(inner.bytes).Text(0x0010, 0x0020, c.explicitVr ? "LO" : "", "ID");
    Parsed p = Parse(w.bytes, {.explicitVr = c.explicitVr, .bigEndian = c.bigEndian});
    EXPECT_TRUE(p.result) << c.what;
    EXPECT_TRUE(p.file.warning.empty()) << c.what;
    ASSERT_EQ(p.file.elements.size(), 2u) << c.what;
    const DicomElement& un = p.file.elements[0];
    EXPECT_EQ(p.file.elements[1].bigEndianValue, c.bigEndian) << c.what;
    if (c.value == Value::shortItemTag || c.value == Value::noItemTag) {
      EXPECT_EQ(Vr(un), "UN") << c.what;
      EXPECT_EQ(un.length, inner.bytes.size()) << c.what;
      EXPECT_TRUE(un.items.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(Vr(un), "SQ") << c.what;
    EXPECT_EQ(un.length, inner.bytes.size()) << c.what;
    ASSERT_EQ(un.items.size(), 1u) << c.what;
    ASSERT_EQ(un.items[0].elements.size(), 1u) << c.what;
    const DicomElement& nested = un.items[0].elements[0];
    EXPECT_EQ(nested.Tag(), 0x00091011u) << c.what;
    EXPECT_EQ(nested.length, 2u) << c.what;
    EXPECT_FALSE(nested.bigEndianValue) << c.what;
  }
}

TEST(ParserTest, BigEndianUnSequenceIsReadAsImplicitLittleEndian) {
  Writer w(true, true);
  w.Header(0x0009, 0x1010, "UN", kUndefined);
  Writer inner(false, false);
  inner.Item(kUndefined).Header(0x0010, 0x0010, "", 4).Raw("Doe ").U16(0x0009).U16(0x1011).U32(2).Raw("xy");
  inner.ItemEnd().SequenceEnd();
  w.Raw(inner.bytes);
  w.Text(0x0010, 0x0020, "LO", "ID");
  Parsed p = Parse(w.bytes, {.bigEndian = true});
  EXPECT_TRUE(p.result);
  EXPECT_TRUE(p.file.warning.empty());
  ASSERT_EQ(p.file.elements.size(), 2u);
  const DicomElement& sq = p.file.elements[0];
  EXPECT_EQ(Vr(sq), "SQ");
  ASSERT_EQ(sq.items.size(), 1u);
  ASSERT_EQ(sq.items[0].elements.size(), 2u);
  const DicomElement& name = sq.items[0].elements[0];
  EXPECT_FALSE(name.bigEndianValue);
  EXPECT_EQ(name.length, 4u);
  if (LookupTag(0x0010, 0x0010)) {
    EXPECT_EQ(Vr(name), "PN");
  }
  EXPECT_TRUE(p.file.elements[1].bigEndianValue);
}

// A chain of sequences, each in the one undefined-length item of the one before.
ByteBuffer NestedSequences(int count, bool definedItems) {
  Writer leaf;
  leaf.Text(0x0008, 0x0060, "CS", "CT");
  ByteBuffer body = leaf.bytes;
  for (int i = 0; i < count; ++i) {
    Writer w;
    w.Header(0x0008, 0x1140, "SQ", kUndefined);
    if (definedItems) {
      w.Item(uint32_t(body.size())).Raw(body);
    } else {
      w.Item().Raw(body).ItemEnd();
    }
    w.SequenceEnd();
    body = w.bytes;
  }
  return body;
}

int Depth(const std::vector<DicomElement>& list) {
  if (list.empty() || list[0].items.empty()) return 0;
  return 1 + Depth(list[0].items[0].elements);
}

TEST(ParserTest, SequencesAtDepthsZeroToTwentyThreeParseCompletely) {
  Parsed p = Parse(NestedSequences(24, false));
  EXPECT_TRUE(p.result);
  EXPECT_TRUE(p.file.warning.empty());
  EXPECT_EQ(Depth(p.file.elements), 24);
}

TEST(ParserTest, ASequenceAtDepthTwentyFiveHasEmptyItems) {
  for (bool definedItems : {false, true}) {
    Parsed p = Parse(NestedSequences(25, definedItems));
    EXPECT_EQ(p.file.warning, u"Sequences nested too deeply");
    EXPECT_EQ(p.result, definedItems) << definedItems;
    // The sequence at depth 24 gets its item, which stays empty.
    EXPECT_EQ(Depth(p.file.elements), 25);
  }
}

TEST(ParserTest, EncapsulatedPixelDataRecordsEveryItem) {
  Writer w;
  w.Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0).Item(4).Raw("abcd").Item(6).Raw("efghij").SequenceEnd();
  w.Text(0xFFFC, 0xFFFC, "OB", "pd");
  Parsed p = Parse(w.bytes);
  EXPECT_TRUE(p.result);
  EXPECT_TRUE(p.file.warning.empty());
  ASSERT_EQ(p.file.elements.size(), 2u);
  const DicomElement& e = p.file.elements[0];
  EXPECT_TRUE(e.encapsulated);
  ASSERT_EQ(e.fragments.size(), 3u);
  EXPECT_EQ(e.fragments[0].length, 0u);
  EXPECT_EQ(e.fragments[1].offset, 12u + 8 + 8);
  EXPECT_EQ(e.fragments[2].length, 6u);
  EXPECT_EQ(e.length, 8u + 8 + 4 + 8 + 6 + 8);
}

TEST(ParserTest, EncapsulatedPixelDataDamageTable) {
  struct Case {
    const char* name;
    ByteBuffer tail;
    const char16_t* warning;
    size_t fragments;
    uint32_t lastLength;
  };
  Writer cut, bad, open, undefinedItem;
  cut.Item(0).Item(100).Raw("abcdef");
  bad.Item(0).Item(2).Raw("ab").U16(0x0008).U16(0x0010).U32(0);
  open.Item(0).Item(2).Raw("ab");
  undefinedItem.Item(0).Item(kUndefined).Raw("abcdef");
  Case cases[] = {
      {"last fragment past the end", cut.bytes, u"Truncated pixel data", 2, 6},
      {"foreign tag", bad.bytes, u"Bad encapsulated pixel data item at offset 30", 2, 2},
      {"no delimiter at the end of the file", open.bytes, u"", 2, 2},
      {"fragment of undefined length", undefinedItem.bytes, u"Truncated pixel data", 2, 6},
  };
  for (const Case& c : cases) {
    Writer w;
    w.Header(0x7FE0, 0x0010, "OB", kUndefined).Raw(c.tail);
    Parsed p = Parse(w.bytes);
    EXPECT_EQ(p.file.warning, c.warning) << c.name;
    ASSERT_EQ(p.file.elements.size(), 1u) << c.name;
    ASSERT_EQ(p.file.elements[0].fragments.size(), c.fragments) << c.name;
    EXPECT_EQ(p.file.elements[0].fragments.back().length, c.lastLength) << c.name;
  }
}

TEST(ParserTest, DefinedSequenceClaimingTooMuchKeepsItsLength) {
  Writer w;
  w.Header(0x0008, 0x1140, "SQ", 1000).Item(12).Text(0x0008, 0x1150, "UI", "1.2");
  Parsed p = Parse(w.bytes);
  ASSERT_EQ(p.file.elements.size(), 1u);
  EXPECT_EQ(p.file.elements[0].length, 1000u);
  EXPECT_EQ(p.position, w.bytes.size());
}

TEST(ParserTest, UndelimitedLastItemEndsOnTheSequenceDelimiter) {
  Writer w;
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item().Text(0x0008, 0x1150, "UI", "1.2").SequenceEnd();
  w.Text(0x0010, 0x0010, "PN", "Doe");
  Parsed p = Parse(w.bytes);
  EXPECT_TRUE(p.result);
  EXPECT_TRUE(p.file.warning.empty());
  ASSERT_EQ(p.file.elements.size(), 2u);
  EXPECT_EQ(p.file.elements[0].items[0].length, 12u);
}

TEST(ParserTest, ForeignTagInsideASequenceIsABadItem) {
  Writer w;
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item(0).Text(0x0008, 0x1150, "UI", "1.2");
  Parsed p = Parse(w.bytes);
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.file.warning, u"Bad sequence item at offset 20");
  ASSERT_EQ(p.file.elements.size(), 1u);
  EXPECT_EQ(p.file.elements[0].items.size(), 1u);
}

TEST(ParserTest, MetaGroupOnlyStopsOnTheFirstOtherGroup) {
  Writer w;
  w.UL(0x0002, 0x0000, 10).Text(0x0008, 0x0060, "CS", "CT");
  Parsed p = Parse(w.bytes, {.metaGroupOnly = true});
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.file.elements.size(), 1u);
  EXPECT_EQ(p.position, 12u);
}

// Every prefix and every single-byte corruption of a data set with all constructs parses
// without reading outside the bytes (the sanitizer build checks the reads).
TEST(ParserTest, EveryCutAndCorruptionIsTolerated) {
  Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT");
  w.Header(0x0008, 0x1140, "SQ", kUndefined).Item().Text(0x0008, 0x1150, "UI", "1.2").ItemEnd();
  w.Item(12).Text(0x0008, 0x1155, "UI", "1.2").SequenceEnd();
  w.Header(0x0009, 0x1010, "UN", 18).Item(10).Raw("\x10\x00\x10\x00\x02\x00\x00\x00xy");
  w.Header(0x7FE0, 0x0010, "OB", kUndefined).Item(0).Item(4).Raw("abcd").SequenceEnd();
  for (size_t cut = 0; cut <= w.bytes.size(); ++cut) {
    ByteBuffer prefix(w.bytes.begin(), w.bytes.begin() + long(cut));
    for (bool explicitVr : {true, false})
      for (bool bigEndian : {false, true}) Parse(prefix, {.explicitVr = explicitVr, .bigEndian = bigEndian});
  }
  for (size_t i = 0; i < w.bytes.size(); ++i)
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
      ByteBuffer b = w.bytes;
      b[i] = v;
      Parse(b);
    }
}

}  // namespace
