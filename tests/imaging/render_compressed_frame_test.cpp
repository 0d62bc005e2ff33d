#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "imaging/render_frame.h"
#include "imaging_fixture.h"

namespace {

ByteBuffer ReadData(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/" + name, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DicomFile LoadData(const std::string& name) {
  DicomFile file;
  file.bytes = ReadData(name);
  file.fileSize = file.bytes.size();
  EXPECT_TRUE(LoadDicomBytes(file)) << name;
  return file;
}

}  // namespace

// The peer-made RLE fixtures and dcmtk's decode of them: the decoded frame renders to the same
// bitmap as the peer's samples do.
TEST(RenderCompressedFrame, RendersWhatThePeerDecodes) {
  for (const char* source : {"gray8", "gray12s", "gray16", "rgb8", "gray32"}) {
    DicomFile file = LoadData(std::string("rle/") + source + ".dcmtk.dcm");
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(file, file.elements, d)) << source;
    ASSERT_TRUE(d.encapsulated);
    ASSERT_GE(d.pixelData->fragments.size(), 2u);
    std::vector<FragmentSpan> frame(d.pixelData->fragments.begin() + 1, d.pixelData->fragments.end());
    ByteBuffer bmp;
    ASSERT_TRUE(RenderCompressedFrame(file, d, frame, bmp)) << source;
    EXPECT_EQ(bmp.size(), RenderedImageSize(d));

    const ByteBuffer truth = ReadData(std::string("rle/") + source + ".raw");
    ImageDescription interleaved = d;
    interleaved.planarConfiguration = 0;
    ByteBuffer expected;
    ASSERT_TRUE(RenderFrame(file, interleaved, truth, false, expected)) << source;
    EXPECT_EQ(bmp, expected) << source;
  }
}

TEST(RenderCompressedFrame, FailsForUndecodableSyntaxAndUnsupportedImages) {
  DicomFile file = LoadData("rle/gray16.dcmtk.dcm");
  ImageDescription d;
  ASSERT_TRUE(DescribeImage(file, file.elements, d));
  std::vector<FragmentSpan> frame(d.pixelData->fragments.begin() + 1, d.pixelData->fragments.end());
  ByteBuffer bmp;
  ImageDescription unsupported = d;
  unsupported.photometric = "YBR_FULL_422";
  EXPECT_FALSE(RenderCompressedFrame(file, unsupported, frame, bmp));
  file.transferSyntax = "1.2.840.10008.1.2.4.92";  // JPEG 2000 Part 2: no own decoder
  EXPECT_FALSE(RenderCompressedFrame(file, d, frame, bmp));
  EXPECT_TRUE(bmp.empty());
}

TEST(RenderCompressedFrame, FragmentPastTheFileEndFails) {
  DicomFile file = LoadData("rle/gray16.dcmtk.dcm");
  ImageDescription d;
  ASSERT_TRUE(DescribeImage(file, file.elements, d));
  std::vector<FragmentSpan> frame(d.pixelData->fragments.begin() + 1, d.pixelData->fragments.end());
  frame.back().length += 1000;
  ByteBuffer bmp;
  EXPECT_FALSE(RenderCompressedFrame(file, d, frame, bmp));
}

// JPEG 2000 codestreams whose signedness differs from Pixel Representation at the precision of
// Bits Stored: the samples are the stored bits. Our two OpenJPEG-made streams render exactly as a
// native file of the true values; pydicom's public sample, signed CT in a stream declared unsigned,
// has its air (-2000) black under the file's window of 40/100, not white.
TEST(RenderCompressedFrame, Jpeg2000SignednessDifferentFromTheDataSetIsReadFromTheStoredBits) {
  for (const char* name : {"signed_stream_unsigned13", "unsigned_stream_signed12"}) {
    const std::string base = std::string("imaging/j2k_signedness/") + name;
    DicomFile file = LoadData(base + ".dcm");
    DicomFile truthFile = LoadData(base + "_truth.dcm");
    ImageDescription d, truth;
    ASSERT_TRUE(DescribeImage(file, file.elements, d)) << name;
    ASSERT_TRUE(DescribeImage(truthFile, truthFile.elements, truth)) << name;
    const std::vector<FragmentSpan> frame(d.pixelData->fragments.begin() + 1, d.pixelData->fragments.end());
    ByteBuffer bmp, expected;
    ASSERT_TRUE(RenderCompressedFrame(file, d, frame, bmp)) << name;
    ASSERT_TRUE(RenderNativeFrame(truthFile, truth, 0, expected)) << name;
    EXPECT_EQ(bmp, expected) << name;
  }
  DicomFile file = LoadData("imaging/j2k_signedness/pydicom_pixelrep_mismatch.dcm");
  ImageDescription d;
  ASSERT_TRUE(DescribeImage(file, file.elements, d));
  ASSERT_EQ(d.pixelRepresentation, 1);
  const std::vector<FragmentSpan> frame(d.pixelData->fragments.begin() + 1, d.pixelData->fragments.end());
  ByteBuffer bmp;
  ASSERT_TRUE(RenderCompressedFrame(file, d, frame, bmp));
  const auto rows = imaging_test::BitmapRows(bmp);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().front(), 0) << "the corner, air at -2000, is black";
  EXPECT_EQ(rows.back().back(), 0);
}

// DCT frames render as the peer's decode (without colour conversion) renders under the colour rule:
// the stream's JFIF or Adobe marker wins over the Photometric Interpretation, which decides alone
// when the stream says nothing.
TEST(RenderCompressedFrame, DctFramesFollowTheColourRule) {
  const struct {
    const char* fixture;
    const char* photometric;  // given to the description; empty: the file's own
    const char* renderedAs;
  } cases[] = {
      {"gray12s.extended.dcmtk", "", "MONOCHROME2"},
      {"gray8.baseline.dcmtk", "MONOCHROME1", "MONOCHROME1"},
      {"rgb8.ybr422.dcmtk", "", "YBR_FULL"},              // JFIF
      {"rgb8.ybr422.dcmtk", "RGB", "YBR_FULL"},           // JFIF over a contradicting RGB
      {"rgb8.rgb.cjpeg", "YBR_FULL_422", "RGB"},          // Adobe transform 0 over a YBR term
      {"rgb8.ybr411.cjpeg", "YBR_FULL_422", "YBR_FULL"},  // no marker: the YBR term
      {"rgb8.ybr411.cjpeg", "RGB", "RGB"},                // no marker: RGB taken as RGB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.photometric);
    DicomFile file = LoadData(std::string("jpeg_dct/") + c.fixture + ".dcm");
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(file, file.elements, d));
    if (*c.photometric) d.photometric = c.photometric;
    std::vector<FragmentSpan> frame(d.pixelData->fragments.begin() + 1, d.pixelData->fragments.end());
    ByteBuffer bmp;
    ASSERT_TRUE(RenderCompressedFrame(file, d, frame, bmp));
    ImageDescription decoded = d;
    decoded.photometric = c.renderedAs;
    decoded.planarConfiguration = 0;
    EXPECT_EQ(bmp.size(), RenderedImageSize(decoded));
    ByteBuffer expected;
    ASSERT_TRUE(RenderFrame(file, decoded, ReadData(std::string("jpeg_dct/") + c.fixture + ".raw"), false, expected));
    EXPECT_EQ(bmp, expected);
  }
}
