// A Deflated Explicit VR Little Endian file made by dcmtk loads with the same elements as the
// explicit VR file it was made from.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/format_text.h"
#include "deflate_streams.h"
#include "dicom/dicom_file.h"
#include "dicom/inflate.h"
#include "support/dicom_writer.h"
#include "support/temp_files.h"

namespace {

std::u16string Path(const std::string& relative) {
  const std::string path = std::string(QUORLITH_TEST_DATA) + "/" + relative;
  return std::u16string(path.begin(), path.end());
}

ByteBuffer ReadBytes(const std::string& relative) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/" + relative, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Value(const DicomFile& file, const DicomElement& e) {
  if (e.undefinedLength || e.HasVr("SQ")) return {};
  if (e.valueOffset > file.DataSize()) return {};
  ByteBuffer value;
  DataReader reader(file);
  reader.Append(e.valueOffset, std::min<uint64_t>(e.length, file.DataSize() - e.valueOffset), value);
  return std::string(value.begin(), value.end());
}

void ExpectSameElements(const DicomFile& a, const std::vector<DicomElement>& x, const DicomFile& b,
                        const std::vector<DicomElement>& y) {
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << x[i].group << ',' << x[i].element);
    EXPECT_EQ(x[i].Tag(), y[i].Tag());
    EXPECT_EQ(std::string(x[i].vr, 2), std::string(y[i].vr, 2));
    EXPECT_EQ(Value(a, x[i]), Value(b, y[i]));
    ASSERT_EQ(x[i].items.size(), y[i].items.size());
    for (size_t k = 0; k < x[i].items.size(); ++k)
      ExpectSameElements(a, x[i].items[k].elements, b, y[i].items[k].elements);
  }
}

TEST(DeflatedFileTest, LoadsWithTheElementsOfTheOriginal) {
  DicomFile original, deflated;
  ASSERT_TRUE(LoadDicomFile(Path("sample/sample.dcm"), original));
  ASSERT_TRUE(LoadDicomFile(Path("inflate/deflated.dcm"), deflated));
  EXPECT_FALSE(original.deflated);
  EXPECT_TRUE(deflated.deflated);
  EXPECT_EQ(deflated.transferSyntax, "1.2.840.10008.1.2.1.99");
  EXPECT_TRUE(deflated.warning.empty());
  EXPECT_EQ(deflated.codePage, original.codePage);
  ASSERT_GT(original.elements.size(), 10u);
  ExpectSameElements(original, original.elements, deflated, deflated.elements);
}

// A deflated data set cut short still loads: the elements inflated before the cut are kept.
TEST(DeflatedFileTest, CutDeflatedDataSetKeepsTheElementsBeforeTheCut) {
  DicomFile original;
  ASSERT_TRUE(LoadDicomFile(Path("sample/sample.dcm"), original));
  DicomFile cut;
  cut.bytes = ReadBytes("inflate/deflated.dcm");
  ASSERT_GT(cut.bytes.size(), 1000u);
  cut.bytes.resize(cut.bytes.size() - 600);
  cut.fileSize = cut.bytes.size();
  ASSERT_TRUE(LoadDicomBytes(cut));
  EXPECT_TRUE(cut.deflated);
  ASSERT_GE(cut.elements.size(), 5u);
  ASSERT_LT(cut.elements.size(), original.elements.size() + 1);
  for (size_t i = 0; i + 1 < cut.elements.size(); ++i) {
    EXPECT_EQ(cut.elements[i].Tag(), original.elements[i].Tag());
    EXPECT_EQ(Value(cut, cut.elements[i]), Value(original, original.elements[i]));
  }
}

// A damaged deflate stream keeps what was inflated and lists it; the warning names the failure,
// how much was inflated and the offset where the listing stops.
TEST(DeflatedFileTest, DamagedStreamListsWhatWasInflatedAndSaysWhere) {
  using deflate_streams::BitWriter;
  testing_dicom::Writer data;
  data.Text(0x0008, 0x0060, "CS", "CT").Text(0x0010, 0x0010, "PN", "Doe^John").Text(0x0010, 0x0020, "LO", "ID12");
  data.Text(0x0010, 0x4000, "LT", std::string(3000, 'a') + "tail");
  const ByteBuffer& set = data.bytes;
  const std::vector<uint32_t> allTags = {0x00080060, 0x00100010, 0x00100020, 0x00104000};
  // The data set in one stored block that is not marked final.
  BitWriter stored;
  stored.Put(0, 1).Put(0, 2);
  stored.AlignedBytes(std::string(1, char(set.size() & 0xFF)) + char(set.size() >> 8) + char(~set.size() & 0xFF) +
                      char((~set.size() >> 8) & 0xFF));
  stored.AlignedBytes(std::string(set.begin(), set.end()));
  // ... then a fixed block whose first match reaches 24,577 bytes back, before the output's start.
  BitWriter farMatch = stored;
  farMatch.Put(1, 1).Put(1, 2).FixedSymbol(257).Code(29, 5).Put(0, 13).FixedSymbol(256);
  ByteBuffer whole = deflate_streams::DeflateRaw(set, 9);

  struct Case {
    const char* name;
    ByteBuffer stream;
    const char16_t* failure;  // with the number of inflated bytes
    size_t inflated;          // 0: whatever the cut stream gives
  } cases[] = {
      {"non-final block, then the end of the input", stored.bytes,
       u"stream ends before its final block, %llu bytes inflated", set.size()},
      {"match before the start of the output", farMatch.bytes, u"invalid deflate data after %llu inflated bytes",
       set.size()},
      {"stream cut in half", ByteBuffer(whole.begin(), whole.begin() + long(whole.size() / 2)),
       u"stream ends before its final block, %llu bytes inflated", 0},
  };
  const ByteBuffer preamble = testing_dicom::Preamble("1.2.840.10008.1.2.1.99");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DicomFile file;
    file.bytes = testing_dicom::Concat(preamble, c.stream);
    file.fileSize = file.bytes.size();
    ASSERT_TRUE(LoadDicomBytes(file));
    ASSERT_TRUE(file.deflated);
    const size_t inflated = file.bytes.size() - preamble.size();
    if (c.inflated) {
      EXPECT_EQ(inflated, c.inflated);
    } else {
      EXPECT_GT(inflated, 0u);
      EXPECT_LT(inflated, set.size());
    }
    // Every inflated byte is the data set's; the listing reaches the end of them.
    EXPECT_TRUE(std::equal(file.bytes.begin() + long(preamble.size()), file.bytes.end(), set.begin()));
    EXPECT_EQ(file.parsedTo, file.bytes.size());
    EXPECT_EQ(file.warning, u"Deflated data set damaged (" + FormatText(c.failure, uint64_t(inflated)) +
                                FormatText(u"): listed up to offset %llu", uint64_t(file.parsedTo)));
    std::vector<uint32_t> tags;
    for (const DicomElement& e : file.elements) tags.push_back(e.Tag());
    if (c.inflated) {
      EXPECT_EQ(tags, allTags);
    } else {
      ASSERT_FALSE(tags.empty());
      ASSERT_LE(tags.size(), allTags.size());
      EXPECT_TRUE(std::equal(tags.begin(), tags.end(), allTags.begin()));
    }
  }
}

// When the parse of the inflated bytes stops before their end, the warning also says why.
TEST(DeflatedFileTest, DamagedStreamWarningNamesAnEarlierStopOfTheParse) {
  testing_dicom::Writer data;
  data.Text(0x0008, 0x0060, "CS", "CT").U16(0x0010).U16(0x0010).Raw("ZZ").U16(2).Raw("AB");
  const ByteBuffer& set = data.bytes;
  deflate_streams::BitWriter stored;  // one stored block, not marked final, then the end
  stored.Put(0, 1).Put(0, 2);
  stored.AlignedBytes(std::string{char(set.size()), 0, char(~set.size()), char(0xFF)});
  stored.AlignedBytes(std::string(set.begin(), set.end()));
  const ByteBuffer preamble = testing_dicom::Preamble("1.2.840.10008.1.2.1.99");
  DicomFile file;
  file.bytes = testing_dicom::Concat(preamble, stored.bytes);
  file.fileSize = file.bytes.size();
  ASSERT_TRUE(LoadDicomBytes(file));
  const uint64_t stop = preamble.size() + 10;
  EXPECT_EQ(file.warning, FormatText(u"Deflated data set damaged (stream ends before its final block, 20 bytes "
                                     u"inflated): listed up to offset %llu; Invalid VR at offset %llu (tag 0010,0010)",
                                     stop, stop));
  ASSERT_EQ(file.elements.size(), 1u);
  EXPECT_FALSE(file.parseComplete);
}

}  // namespace

// Streams of a few bytes, shorter than the 8 of an element header, are complete data sets too:
// an empty one (2 bytes) and short elements, as zlib writes them with fixed and stored blocks.
// Loaded whole or from the file, none is called damaged.
TEST(DeflatedFileTest, AShortStreamThatInflatesCompletelyIsNotDamaged) {
  struct Case {
    const char* name;
    ByteBuffer dataSet;
    int level;
    int strategy;
  };
  const ByteBuffer modality = {0x08, 0x00, 0x60, 0x00, 'C', 'S', 0x02, 0x00, 'C', 'T'};
  const ByteBuffer zeros = {0x00, 0x00, 0x00, 0x00, 'U', 'L', 0x00, 0x00};
  const Case cases[] = {
      {"empty data set", {}, 9, Z_DEFAULT_STRATEGY},
      {"empty data set, stored", {}, 0, Z_DEFAULT_STRATEGY},
      {"one element of repeated bytes", zeros, 9, Z_FIXED},
      {"one short element", modality, 9, Z_FIXED},
      {"one short element, stored", modality, 0, Z_DEFAULT_STRATEGY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer stream = deflate_streams::DeflateRaw(c.dataSet, c.level, c.strategy);
    const ByteBuffer bytes = testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1.99"), stream);
    DicomFile whole;
    whole.bytes = bytes;
    whole.fileSize = bytes.size();
    ASSERT_TRUE(LoadDicomBytes(whole));
    EXPECT_EQ(whole.warning, u"") << stream.size() << " bytes";
    EXPECT_EQ(whole.elements.size(), c.dataSet.empty() ? 0u : 1u);
    const auto path = testing_files::WriteTemp("short_deflate.dcm", bytes);
    DicomFile lazy;
    ASSERT_TRUE(LoadDicomFile(testing_files::U16(path), lazy));
    EXPECT_EQ(lazy.warning, u"");
    EXPECT_EQ(lazy.elements.size(), whole.elements.size());
  }
}
