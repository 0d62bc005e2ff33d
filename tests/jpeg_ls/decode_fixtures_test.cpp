// Decoding of streams from independent encoders, compared with the peers' decode of the same stream.
#include <gtest/gtest.h>

#include <string>

#include "codecs/decoders.h"
#include "jpeg_ls_fixtures.h"
#include "support/decode_status_print.h"

namespace {

const char* const kCharlsStreams[] = {
    "gray2_37x23",
    "gray5_37x23",
    "gray8_37x23",
    "gray8_37x23_near1",
    "gray8_37x23_near3",
    "gray10_37x23",
    "gray12_37x23",
    "gray16_37x23",
    "gray16_37x23_near2",
    "gray8_1x1",
    "gray8_1x17",
    "gray8_3000x2_runs",
    "gray8_37x23_thresholds",
    "gray8_37x23_near2_thresholds",
    "gray16_37x23_reset300",
    "rgb8_37x23_ilv0",
    "rgb8_37x23_ilv1",
    "rgb8_37x23_ilv2",
    "rgb8_37x23_ilv1_near1",
    "rgb8_37x23_ilv2_near3",
    "rgb12_37x23_ilv2",
    "rgb16_19x11_ilv1_near2",
    "cmyk8_37x23_ilv0",
    "rgb16_13x7_ilv0_near1",
    "gray16_31x9_noise",
    "gray16_31x9_noise_near5",
    "rgb8_23x7_ilv2_noise",
    "gray8_65535x2_flat",
    "rgb8_20000x2_ilv2_flat",
    "rgb8_20000x2_ilv1_flat",
};

class CharlsStream : public ::testing::TestWithParam<const char*> {};

TEST_P(CharlsStream, DecodesToCharlsSamplesInEveryOutputWidth) {
  const std::vector<uint8_t> stream = ReadJpegLsFixture(std::string(GetParam()) + ".jls");
  ASSERT_FALSE(stream.empty());
  const PeerImage peer = DecodeWithCharls(stream);
  for (int32_t bitsAllocated : {8, 16, 32}) {
    SCOPED_TRACE(bitsAllocated);
    ByteBuffer out;
    ASSERT_EQ(DecodeJpegLs(stream, {peer.rows, peer.columns, peer.components, bitsAllocated}, out), DecodeStatus::ok);
    const size_t width = size_t(bitsAllocated / 8);
    ASSERT_EQ(out.size(), peer.samples.size() * width);
    size_t mismatches = 0;
    for (size_t i = 0; i < peer.samples.size(); ++i) {
      const uint16_t expected = peer.samples[i];
      const uint8_t* o = out.data() + i * width;
      bool same = o[0] == uint8_t(expected);
      if (width >= 2) same = same && o[1] == uint8_t(expected >> 8);
      if (width == 4) same = same && o[2] == 0 && o[3] == 0;
      if (!same && mismatches++ < 5) ADD_FAILURE() << "sample " << i << " expected " << expected;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(JpegLs, CharlsStream, ::testing::ValuesIn(kCharlsStreams),
                         [](const auto& info) { return std::string(info.param); });

// CharLS derives RANGE from 2^P - 1 even when an LSE segment sets a smaller MAXVAL; ISO/IEC 14495-1
// A.2.1 derives it from MAXVAL, so the two decodes of this stream differ. Ours must still give every
// sample within the preset MAXVAL.
TEST(JpegLsPresets, LseMaxvalBelowPrecisionKeepsSamplesWithinMaxval) {
  const std::vector<uint8_t> stream = ReadJpegLsFixture("gray12_37x23_maxval3000.jls");
  ByteBuffer out;
  ASSERT_EQ(DecodeJpegLs(stream, {23, 37, 1, 16}, out), DecodeStatus::ok);
  ASSERT_EQ(out.size(), 23u * 37u * 2u);
  for (size_t i = 0; i < out.size(); i += 2) EXPECT_LE(out[i] | out[i + 1] << 8, 3000) << i;
}

struct DicomCase {
  const char* name;
  int32_t rows;
  int32_t columns;
  int32_t samples;
  int32_t bitsAllocated;
};

const DicomCase kDicomStreams[] = {
    {"dcmtk_gray16", 23, 37, 1, 16},   {"dcmtk_gray12_near2", 23, 37, 1, 16},    {"dcmtk_rgb8_sample", 17, 29, 3, 8},
    {"dcmtk_rgb8_none", 17, 29, 3, 8}, {"dcmtk_gray8_thresholds", 23, 37, 1, 8}, {"gdcm_gray8", 23, 37, 1, 8},
    {"gdcm_rgb8_lossy", 17, 29, 3, 8},
};

class DicomStream : public ::testing::TestWithParam<DicomCase> {};

TEST_P(DicomStream, DecodesToDcmtkNativePixelData) {
  const DicomCase& c = GetParam();
  const std::vector<uint8_t> stream = ReadJpegLsFixture(std::string("dicom_") + c.name + ".jls");
  const std::vector<uint8_t> expected = ReadJpegLsFixture(std::string("dicom_") + c.name + ".raw");
  ASSERT_FALSE(stream.empty());
  ByteBuffer out;
  ASSERT_EQ(DecodeJpegLs(stream, {c.rows, c.columns, c.samples, c.bitsAllocated}, out), DecodeStatus::ok);
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(JpegLs, DicomStream, ::testing::ValuesIn(kDicomStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
