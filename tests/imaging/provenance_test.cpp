#include "imaging/provenance.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint32_t BigEndian32(const ByteBuffer& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The smallest PNG head the insertion looks at: signature and an IHDR chunk.
ByteBuffer PngHead() {
  ByteBuffer png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  png.resize(33, 0x11);
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return png;
}

TEST(ProvenanceText, NamesFileAndFrameWithFormatSeparator) {
  const std::u16string path = u"C:\\data\\ct.dcm";
  EXPECT_EQ(ProvenanceText(ImageFormat::png, path, 0), std::string("QUORLTH1\0C:\\data\\ct.dcm|0", 25));
  EXPECT_EQ(ProvenanceText(ImageFormat::jpeg, path, 0), "QUORLTH1|C:\\data\\ct.dcm|0");
  EXPECT_EQ(ProvenanceText(ImageFormat::jpeg, path, -1), "QUORLTH1|C:\\data\\ct.dcm|-1");
  EXPECT_EQ(ProvenanceText(ImageFormat::jpeg, path, 12), "QUORLTH1|C:\\data\\ct.dcm|12");
}

TEST(ProvenanceText, WritesNonAsciiPathAsUtf8) {
  const std::u16string path = u"C:\\\u00e4\u65e5.dcm";
  EXPECT_EQ(ProvenanceText(ImageFormat::jpeg, path, 3), "QUORLTH1|C:\\\xC3\xA4\xE6\x97\xA5.dcm|3");
}

TEST(PngCrc32, MatchesTheCheckValueAndAKnownChunk) {
  const std::string check = "123456789";
  EXPECT_EQ(PngCrc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  const std::string iend = "IEND";
  EXPECT_EQ(PngCrc32(reinterpret_cast<const uint8_t*>(iend.data()), iend.size()), 0xAE426082u);
}

TEST(InsertProvenance, PutsTextChunkAfterIhdrWithItsCrc) {
  const std::u16string path = u"C:\\data\\ct.dcm";
  const ByteBuffer original = PngHead();
  ByteBuffer png = original;
  InsertProvenance(png, ImageFormat::png, path, 0);
  ASSERT_EQ(png.size(), original.size() + 37);
  EXPECT_EQ(ProvenanceSize(ImageFormat::png, path, 0), 37u);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 33, png.begin()));
  EXPECT_EQ(BigEndian32(png, 33), 25u);
  EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "tEXt");
  EXPECT_EQ(std::string(png.begin() + 41, png.begin() + 66), std::string("QUORLTH1\0C:\\data\\ct.dcm|0", 25));
  EXPECT_EQ(BigEndian32(png, 66), PngCrc32(png.data() + 37, 29));
  EXPECT_TRUE(std::equal(original.begin() + 33, original.end(), png.begin() + 70));
}

TEST(InsertProvenance, PutsCommentSegmentAfterSoi) {
  const std::u16string path = u"C:\\data\\ct.dcm";
  ByteBuffer jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
  InsertProvenance(jpeg, ImageFormat::jpeg, path, 0);
  ASSERT_EQ(jpeg.size(), 8u + 29);
  EXPECT_EQ(ProvenanceSize(ImageFormat::jpeg, path, 0), 29u);
  const ByteBuffer head = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 27};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), jpeg.begin()));
  EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 31), "QUORLTH1|C:\\data\\ct.dcm|0");
  const ByteBuffer tail = {0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), jpeg.begin() + 31));
}

TEST(InsertProvenance, LeavesDataThatIsNotTheFormatUnchanged) {
  const std::u16string path = u"C:\\data\\ct.dcm";
  ByteBuffer notIhdr = PngHead();
  notIhdr[12] = 'i';
  ByteBuffer shortPng = PngHead();
  shortPng.resize(32);
  const struct {
    const char* what;
    ImageFormat format;
    ByteBuffer data;
  } cases[] = {
      {"empty JPEG", ImageFormat::jpeg, {}},
      {"one byte JPEG", ImageFormat::jpeg, {0xFF}},
      {"JPEG without SOI", ImageFormat::jpeg, {0xFF, 0xD9, 0x00}},
      {"PNG data as JPEG", ImageFormat::jpeg, PngHead()},
      {"empty PNG", ImageFormat::png, {}},
      {"PNG shorter than its IHDR", ImageFormat::png, shortPng},
      {"PNG whose first chunk is not IHDR", ImageFormat::png, notIhdr},
      {"JPEG data as PNG", ImageFormat::png, {0xFF, 0xD8, 0xFF, 0xD9}},
  };
  for (const auto& c : cases) {
    ByteBuffer data = c.data;
    InsertProvenance(data, c.format, path, 0);
    EXPECT_EQ(data, c.data) << c.what;
  }
}

TEST(InsertProvenance, DoesNotInsertJpegTextLongerThanOneSegment) {
  // 65533 bytes of text fill a COM segment exactly; one more does not fit.
  const size_t fixed = std::string("QUORLTH1||0").size();
  for (size_t textLength : {size_t(65533), size_t(65534)}) {
    const std::u16string path = std::u16string(textLength - fixed, u'a');
    ByteBuffer jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    InsertProvenance(jpeg, ImageFormat::jpeg, path, 0);
    const bool fits = textLength == 65533;
    EXPECT_EQ(jpeg.size(), fits ? 4 + textLength + 4 : 4u) << textLength;
    EXPECT_EQ(ProvenanceSize(ImageFormat::jpeg, path, 0), fits ? textLength + 4 : 0u) << textLength;
    if (fits) {
      EXPECT_EQ(jpeg[4] << 8 | jpeg[5], 65535);
    }
  }
}

}  // namespace
