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

// Rows per group of the registry as generated from DCMTK's dicom.dic (PS3.6 2022b), in tag order:
// the command group of PS3.7 first, then the data elements of PS3.6 with the NDE group 0014.
constexpr GroupCount kGroupCounts[] = {
    {0x0000, 46},  {0x0002, 22},  {0x0004, 19},  {0x0006, 1},   {0x0008, 217}, {0x0010, 76},  {0x0012, 24},
    {0x0014, 194}, {0x0016, 110}, {0x0018, 872}, {0x0020, 378}, {0x0022, 174}, {0x0024, 101}, {0x0028, 237},
    {0x0032, 30},  {0x0034, 12},  {0x0038, 30},  {0x003A, 45},  {0x0040, 328}, {0x0042, 6},   {0x0044, 25},
    {0x0046, 89},  {0x0048, 33},  {0x0050, 17},  {0x0052, 26},  {0x0054, 81},  {0x0060, 7},   {0x0062, 21},
    {0x0064, 8},   {0x0066, 68},  {0x0068, 75},  {0x006A, 16},  {0x0070, 187}, {0x0072, 124}, {0x0074, 74},
    {0x0076, 23},  {0x0078, 18},  {0x0080, 13},  {0x0082, 24},  {0x0088, 7},   {0x0100, 4},   {0x0400, 27},
    {0x2000, 21},  {0x2010, 26},  {0x2020, 11},  {0x2030, 2},   {0x2040, 12},  {0x2050, 3},   {0x2100, 10},
    {0x2110, 4},   {0x2120, 3},   {0x2130, 9},   {0x2200, 16},  {0x3002, 25},  {0x3004, 24},  {0x3006, 56},
    {0x3008, 96},  {0x300A, 609}, {0x300C, 49},  {0x300E, 4},   {0x3010, 147}, {0x4000, 2},   {0x4008, 28},
    {0x4FFE, 1},   {0x5000, 26},  {0x5200, 2},   {0x5400, 7},   {0x5600, 2},   {0x6000, 40},  {0x7F00, 5},
    {0x7FE0, 8},   {0xFFFA, 1},   {0xFFFC, 1},   {0xFFFE, 3},   {0xFFFF, 1},
};

TEST(TagDictionaryTest, TableHoldsEveryRowOfEveryGroupInTagOrder) {
  const auto rows = TagTableRows();
  size_t expected = 0;
  for (const GroupCount& g : kGroupCounts) expected += g.rows;
  EXPECT_EQ(rows.size(), expected);

  // Groups appear as contiguous runs in tag order, each with its count, and rows rise strictly.
  std::vector<GroupCount> runs;
  uint32_t previous = 0;
  for (const DictionaryEntry& row : rows) {
    const uint32_t key = uint32_t(row.group) << 16 | row.element;
    EXPECT_TRUE(runs.empty() || key > previous) << row.keyword;
    previous = key;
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
    {0x0000, 0x0000, "UL", "CommandGroupLength"},
    {0x0000, 0x0902, "LO", "ErrorComment"},
    {0x0000, 0x51B0, "US", "Overlays"},  // retired
    {0x0014, 0x0025, "ST", "ComponentManufacturingProcedure"},
    {0x0014, 0x3050, "OB", "DarkCurrentCounts"},
    {0x0014, 0x0023, "ST", "CADFileFormat"},  // retired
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

struct RegistryRow {
  std::string_view line;  // the registry's line as DCMTK's dicom.dic writes it: tag, VR, keyword
  const char* vr;         // the one VR of the row
  VrChoice choice;
};

// Rows the earlier 1421-row table lacked or had wrong, checked against the registry listing
// (dicom.dic of libdcmtk17 3.6.7, PS3.6 2022b): lower-case VRs there are the registry's choices,
// "RETIRED_" is DCMTK's prefix, not part of the keyword.
constexpr RegistryRow kRegistryRows[] = {
    {"(0004,1220) SQ DirectoryRecordSequence", "SQ", VrChoice::single},
    {"(0004,1430) CS DirectoryRecordType", "CS", VrChoice::single},
    {"(0004,1200) up OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity", "UL", VrChoice::single},
    {"(0042,0015) UL EncapsulatedDocumentLength", "UL", VrChoice::single},
    {"(0062,0002) SQ SegmentSequence", "SQ", VrChoice::single},
    {"(0062,0004) US SegmentNumber", "US", VrChoice::single},
    {"(0062,0008) CS SegmentAlgorithmType", "CS", VrChoice::single},
    {"(0048,0001) FL ImagedVolumeWidth", "FL", VrChoice::single},
    {"(0048,0006) UL TotalPixelMatrixColumns", "UL", VrChoice::single},
    {"(0048,0007) UL TotalPixelMatrixRows", "UL", VrChoice::single},
    {"(0020,9157) UL DimensionIndexValues", "UL", VrChoice::single},
    {"(0020,9111) SQ FrameContentSequence", "SQ", VrChoice::single},
    {"(0020,9113) SQ PlanePositionSequence", "SQ", VrChoice::single},
    {"(5200,9229) SQ SharedFunctionalGroupsSequence", "SQ", VrChoice::single},
    {"(5200,9230) SQ PerFrameFunctionalGroupsSequence", "SQ", VrChoice::single},
    {"(0028,9110) SQ PixelMeasuresSequence", "SQ", VrChoice::single},
    {"(0028,2110) CS LossyImageCompression", "CS", VrChoice::single},
    {"(0040,A730) SQ ContentSequence", "SQ", VrChoice::single},
    {"(0040,A160) UT TextValue", "UT", VrChoice::single},
    {"(0066,0016) OF PointCoordinatesData", "OF", VrChoice::single},
    {"(0008,0120) UR URNCodeValue", "UR", VrChoice::single},
    {"(7FE0,0001) OV ExtendedOffsetTable", "OV", VrChoice::single},
    {"(0072,006D) UN SelectorUNValue", "UN", VrChoice::single},
    {"(0016,0001) DS WhitePoint", "DS", VrChoice::single},
    {"(0024,0010) FL VisualFieldHorizontalExtent", "FL", VrChoice::single},
    {"(0034,0001) SQ FlowIdentifierSequence", "SQ", VrChoice::single},
    {"(0046,0012) LO LensDescription", "LO", VrChoice::single},
    {"(0068,6210) LO ImplantSize", "LO", VrChoice::single},
    {"(0074,1000) CS ProcedureStepState", "CS", VrChoice::single},
    {"(2200,0001) CS LabelUsingInformationExtractedFromInstances", "CS", VrChoice::single},
    {"(3010,0001) SQ RadiobiologicalDoseEffectSequence", "SQ", VrChoice::single},
    // Registry VR choices.
    {"(0018,9810) xs ZeroVelocityPixelValue", "US", VrChoice::usOrSs},
    {"(0022,1452) xs MappedPixelValue", "US", VrChoice::usOrSs},
    {"(0028,0120) xs PixelPaddingValue", "US", VrChoice::usOrSs},
    {"(0040,9211) xs RealWorldValueLastValueMapped", "US", VrChoice::usOrSs},
    {"(0028,3006) lt LUTData", "US", VrChoice::usOrOw},
    {"(7FE0,0010) px PixelData", "OW", VrChoice::obOrOw},
    {"(5400,1010) ox WaveformData", "OB", VrChoice::obOrOw},
    // Retired rows, a repeating group and an element range.
    {"(0028,0104) xs RETIRED_SmallestValidPixelValue", "US", VrChoice::usOrSs},
    {"(0028,1111) xs RETIRED_LargeRedPaletteColorLookupTableDescriptor", "US", VrChoice::usOrSs},
    {"(7F00-7FFF,0010) ox RETIRED_VariablePixelData", "OB", VrChoice::obOrOw},
    {"(0020,3100-31FF) CS RETIRED_SourceImageIDs", "CS", VrChoice::single},
    // Rows where the earlier table disagreed with the registry.
    {"(0018,7050) CS FilterMaterial", "CS", VrChoice::single},
    {"(0018,9195) FD ChemicalShiftMinimumIntegrationLimitInHz", "FD", VrChoice::single},
    {"(0028,7FE0) UR PixelDataProviderURL", "UR", VrChoice::single},
    {"(0054,1202) IS TransverseMash", "IS", VrChoice::single},
    {"(2010,0060) CS MagnificationType", "CS", VrChoice::single},
    {"(2010,0080) CS SmoothingType", "CS", VrChoice::single},
    {"(300A,0116) SQ WedgePositionSequence", "SQ", VrChoice::single},
    {"(4008,0115) LT InterpretationDiagnosisDescription", "LT", VrChoice::single},
    {"(4008,0200) SH InterpretationID", "SH", VrChoice::single},
};

uint16_t Hex16(std::string_view text) { return uint16_t(std::stoul(std::string(text), nullptr, 16)); }

TEST(TagDictionaryTest, RowsAgreeWithTheRegistryListing) {
  for (const RegistryRow& row : kRegistryRows) {
    SCOPED_TRACE(row.line);
    // "(gggg[-gggg],eeee[-eeee]) VR Keyword": the first and last tag of a range are both looked up.
    const size_t comma = row.line.find(','), close = row.line.find(')');
    const std::string_view groups = row.line.substr(1, comma - 1),
                           elements = row.line.substr(comma + 1, close - comma - 1);
    std::string_view keyword = row.line.substr(close + 5);
    if (keyword.substr(0, 8) == "RETIRED_") keyword.remove_prefix(8);
    for (std::string_view group : {groups.substr(0, 4), groups.substr(groups.size() - 4)}) {
      for (std::string_view element : {elements.substr(0, 4), elements.substr(elements.size() - 4)}) {
        const uint16_t g = Hex16(group), e = Hex16(element);
        const DictionaryEntry* entry = LookupTag(g == 0x7FFF ? 0x7FFE : g, e);
        ASSERT_NE(entry, nullptr) << group << ',' << element;
        EXPECT_STREQ(entry->vr, row.vr);
        EXPECT_EQ(std::string_view(entry->keyword), keyword);
        EXPECT_EQ(entry->choice, row.choice);
      }
    }
  }
  // Rows of other standards outside the NDE group stay out.
  EXPECT_EQ(LookupTag(0x0008, 0x0101), nullptr);  // ExtendedCodeValue, a DICOS row
  EXPECT_EQ(LookupTag(0x4010, 0x0001), nullptr);  // a DICOS row
  // 7FE0 is pixel data, not an instance of the 7Fxx variable pixel data groups.
  EXPECT_EQ(LookupTag(0x7FE0, 0x0011), nullptr);
  EXPECT_STREQ(LookupTag(0x7F10, 0x0011)->keyword, "VariableNextDataGroup");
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
  uint64_t position = 0;
  ParseMode mode;
  mode.explicitVr = false;
  ASSERT_TRUE(ParseElements(file, position, file.bytes.size(), file.elements, mode, 0));
  const char* expected[] = {"UL", "UN", "PN", "US", "LO", "US"};
  ASSERT_EQ(file.elements.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(std::string(file.elements[i].vr, 2), expected[i]) << i;
}

}  // namespace
