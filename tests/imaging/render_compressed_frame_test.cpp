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
  file.transferSyntax = "1.2.840.10008.1.2.4.50";  // JPEG Baseline: no own decoder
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
