// DICOM files of the three High-Throughput JPEG 2000 transfer syntaxes: every frame decodes through the
// dispatch as OpenJPEG decodes its codestream, reversible ones bit for bit, irreversible ones within 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codec_fixtures.h"
#include "jpeg2000/openjpeg_reference.h"

namespace {

using codec_fixtures::DataPath;
using codec_fixtures::EncapsulatedImage;

struct HtDicomFixture {
  const char* file;
  const char* transferSyntax;
  int32_t tolerance;
};

const HtDicomFixture kHtDicomFixtures[] = {
    {"jpeg2000/htj2k/ht_gray8_lossless.dcm", "1.2.840.10008.1.2.4.201", 0},
    {"jpeg2000/htj2k/ht_rgb8_rct.dcm", "1.2.840.10008.1.2.4.201", 0},
    {"jpeg2000/htj2k/ht_gray16_signed_rpcl.dcm", "1.2.840.10008.1.2.4.202", 0},
    // The codestream is split over two fragments.
    {"jpeg2000/htj2k/ht_gray12_lossy_two_fragments.dcm", "1.2.840.10008.1.2.4.203", 1},
    // Codestreams of a second encoder, Grok.
    {"jpeg2000/htj2k/grok_gray12_lossless.dcm", "1.2.840.10008.1.2.4.202", 0},
    {"jpeg2000/htj2k/grok_rgb8_97_ict.dcm", "1.2.840.10008.1.2.4.203", 1},
};

TEST(HighThroughputJpeg2000, DicomFramesDecodeThroughTheDispatchAsOpenJpegDecodesThem) {
  for (const HtDicomFixture& fixture : kHtDicomFixtures) {
    SCOPED_TRACE(fixture.file);
    EncapsulatedImage image;
    ASSERT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath(fixture.file), image));
    ASSERT_EQ(image.file.transferSyntax, fixture.transferSyntax);
    ASSERT_TRUE(IsDecodableTransferSyntax(image.file));
    ASSERT_EQ(image.frames.size(), 1u);
    ByteBuffer out;
    ASSERT_EQ(DecodeCompressedFrame(image.file, image.geometry, image.frames[0], out), DecodeStatus::ok);
    const ByteBuffer stream = codec_fixtures::FrameStream(image.file, image.frames[0]);
    j2k_test::ReferenceImage truth;
    ASSERT_TRUE(j2k_test::DecodeWithOpenJpeg(stream, truth));
    const int32_t bytes = image.geometry.bitsAllocated / 8;
    const size_t pixels = size_t(truth.width) * size_t(truth.height);
    ASSERT_EQ(out.size(), pixels * size_t(truth.components) * size_t(bytes));
    int32_t worst = 0;
    for (size_t i = 0; i < pixels; ++i) {
      for (int32_t c = 0; c < truth.components; ++c) {
        const int32_t ours =
            j2k_test::OutputSample(out, i * size_t(truth.components) + size_t(c), bytes, truth.isSigned);
        worst = std::max(worst, std::abs(ours - truth.planes[size_t(c)][i]));
      }
    }
    EXPECT_LE(worst, fixture.tolerance);
  }
}

}  // namespace
