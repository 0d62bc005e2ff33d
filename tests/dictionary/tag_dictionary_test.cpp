// Tag dictionary: the rows of the registry, the repeating groups, the keyword fallbacks, and the
// VRs the element parser takes from it for implicit VR data.
#include "dictionary/tag_dictionary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dicom/dicom_file.h"
#include "dicom/parser.h"
#include "dictionary/tag_table.h"
#include "support/dicom_writer.h"

namespace {

struct GroupCount {
  uint16_t group;
  size_t rows;
};

// Rows per group as the registry listing states them, in table order.
constexpr GroupCount kGroupCounts[] = {
    {0x0002, 12}, {0x0008, 135}, {0x0010, 42},  {0x0012, 20}, {0x0018, 480}, {0x0020, 101}, {0x0022, 14}, {0x0028, 108},
    {0x0032, 25}, {0x0038, 14},  {0x0040, 113}, {0x0042, 5},  {0x0054, 78},  {0x0060, 7},   {0x0070, 36}, {0x0088, 7},
    {0x0100, 4},  {0x0400, 13},  {0x2010, 21},  {0x2020, 9},  {0x2050, 2},   {0x2100, 6},   {0x3002, 16}, {0x3004, 7},
    {0x3006, 26}, {0x300A, 25},  {0x300C, 4},   {0x300E, 4},  {0x4008, 17},  {0x5000, 8},   {0x5400, 7},  {0x003A, 25},
    {0x6000, 18}, {0x7FE0, 6},   {0xFFFA, 1},   {0xFFFC, 1},  {0xFFFE, 3},   {0xFFFF, 1},
};

TEST(TagDictionaryTest, TableHoldsEveryRowOfEveryGroupInListingOrder) {
  const auto rows = TagTableRows();
  EXPECT_EQ(rows.size(), 1421u);
  size_t expected = 0;
  for (const GroupCount& g : kGroupCounts) expected += g.rows;
  EXPECT_EQ(expected, 1421u);

  // Groups appear as contiguous runs in the listing's order, each with its stated count.
  std::vector<GroupCount> runs;
  for (const DictionaryEntry& row : rows) {
    if (runs.empty() || runs.back().group != row.group) runs.push_back({row.group, 0});
    ++runs.back().rows;
  }
  ASSERT_EQ(runs.size(), std::size(kGroupCounts));
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].group, kGroupCounts[i].group) << i;
    EXPECT_EQ(runs[i].rows, kGroupCounts[i].rows) << std::hex << kGroupCounts[i].group;
  }
}

TEST(TagDictionaryTest, EveryRowIsFoundUnderItsOwnTagWithATwoLetterVr) {
  std::set<uint32_t> keys;
  for (const DictionaryEntry& row : TagTableRows()) {
    EXPECT_TRUE(keys.insert(uint32_t(row.group) << 16 | row.element).second);
    EXPECT_EQ(LookupTag(row.group, row.element), &row) << row.keyword;
    EXPECT_EQ(std::string(row.vr).size(), 2u) << row.keyword;
    EXPECT_NE(row.keyword[0], '\0');
  }
}

struct TagCase {
  uint16_t group;
  uint16_t element;
  const char* vr;  // nullptr: no row
  std::string_view keyword;
};

constexpr TagCase kTagCases[] = {
    {0x0002, 0x0000, "UL", "FileMetaInformationGroupLength"},
    {0x0002, 0x0010, "UI", "TransferSyntaxUID"},
    {0x0008, 0x0001, "UL", "LengthToEnd"},
    {0x0008, 0x0005, "CS", "SpecificCharacterSet"},
    {0x0010, 0x0010, "PN", "PatientName"},
    {0x0028, 0x0010, "US", "Rows"},
    {0x0028, 0x0106, "US", "SmallestImagePixelValue"},
    {0x0028, 0x3006, "US", "LUTData"},
    {0x6000, 0x3000, "OB", "OverlayData"},
    {0x7FE0, 0x0008, "OF", "FloatPixelData"},
    {0x7FE0, 0x0010, "OW", "PixelData"},
    {0xFFFA, 0xFFFA, "SQ", "DigitalSignaturesSequence"},
    {0xFFFC, 0xFFFC, "OB", "DataSetTrailingPadding"},
    {0xFFFE, 0xE000, "UN", "Item"},
    {0xFFFE, 0xE00D, "UN", "ItemDelimitationItem"},
    {0xFFFE, 0xE0DD, "UN", "SequenceDelimitationItem"},
    {0xFFFF, 0xFFFF, "UN", "Unknown"},
    // Repeating groups: every even group of 50xx and 60xx finds its base group's row.
    {0x6002, 0x3000, "OB", "OverlayData"},
    {0x6002, 0x0010, "US", "OverlayRows"},
    {0x601E, 0x0011, "US", "OverlayColumns"},
    {0x501E, 0x3000, "OB", "CurveData"},
    {0x50FE, 0x0005, "US", "CurveDimensions"},
    // 5400 (waveforms) is not a repeating group.
    {0x5402, 0x0100, nullptr, "Unknown"},
    // Odd 50xx/60xx groups are private: their creators and data keep the private names.
    {0x6001, 0x0010, nullptr, "PrivateCreator"},
    {0x6001, 0x3000, nullptr, "PrivateData"},
    {0x5001, 0x0010, nullptr, "PrivateCreator"},
    // Keyword fallbacks.
    {0x0009, 0x0010, nullptr, "PrivateCreator"},
    {0x0009, 0x00FF, nullptr, "PrivateCreator"},
    {0x0009, 0x000F, nullptr, "PrivateData"},
    {0x0009, 0x0100, nullptr, "PrivateData"},
    {0x0009, 0x1001, nullptr, "PrivateData"},
    {0x0009, 0x0000, nullptr, "GenericGroupLength"},
    {0x0008, 0x0000, nullptr, "GenericGroupLength"},
    {0x6002, 0x0000, nullptr, "GenericGroupLength"},
    {0x0008, 0x0002, nullptr, "Unknown"},
    {0x0000, 0x0000, nullptr, "GenericGroupLength"},
    {0xFFFE, 0xFFFF, nullptr, "Unknown"},
};

TEST(TagDictionaryTest, LooksUpRowsRepeatingGroupsAndFallbackKeywords) {
  for (const TagCase& c : kTagCases) {
    const DictionaryEntry* row = LookupTag(c.group, c.element);
    SCOPED_TRACE(testing::Message() << std::hex << c.group << ',' << c.element);
    if (c.vr) {
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->vr, c.vr);
      EXPECT_EQ(std::string_view(row->keyword), c.keyword);
    } else {
      EXPECT_EQ(row, nullptr);
    }
    EXPECT_EQ(TagKeyword(c.group, c.element), c.keyword);
  }
}

// Threads that consult the dictionary for the first time at once all get the same row. The
// "threadsafe" death-test style re-runs this test in a fresh process, where the map is not built.
void LookUpColumnsFromManyThreadsAndExit() {
  std::vector<const DictionaryEntry*> found(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < found.size(); ++i) threads.emplace_back([&found, i] { found[i] = LookupTag(0x0028, 0x0011); });
  for (std::thread& t : threads) t.join();
  for (const DictionaryEntry* row : found)
    if (row != found[0] || !row || std::string_view(row->keyword) != "Columns") std::exit(1);
  std::exit(0);
}

TEST(TagDictionaryTest, ConcurrentFirstLookupsAgree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LookUpColumnsFromManyThreadsAndExit(), testing::ExitedWithCode(0), "");
}

// In implicit VR the parser takes the dictionary's VR, falling back to UL, LO and UN.
TEST(TagDictionaryTest, ImplicitVrDataTakesVrsFromTheDictionary) {
  testing_dicom::Writer w(false);
  w.Element(0x0008, 0x0000, "", std::string_view("\4\0\0\0", 4));
  w.Text(0x0009, 0x1001, "", "xx");
  w.Text(0x0010, 0x0010, "", "Doe^Jane");
  w.US(0x0028, 0x0010, {512});
  w.Text(0x6001, 0x0010, "", "ACME");
  w.US(0x6002, 0x0010, {64});
  DicomFile file;
  file.bytes = w.bytes;
  size_t position = 0;
  ParseMode mode;
  mode.explicitVr = false;
  ASSERT_TRUE(ParseElements(file, position, file.bytes.size(), file.elements, mode, 0));
  const char* expected[] = {"UL", "UN", "PN", "US", "LO", "US"};
  ASSERT_EQ(file.elements.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(std::string(file.elements[i].vr, 2), expected[i]) << i;
}

}  // namespace
