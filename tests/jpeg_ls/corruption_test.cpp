// Damaged streams: every cut and a seeded series of byte corruptions must decode or be refused
// without reading outside the stream or writing outside the frame (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codecs/decoders.h"
#include "jpeg_ls_fixtures.h"
#include "support/decode_status_print.h"

namespace {

const char* const kStreams[] = {
    "gray8_37x23",           "gray16_37x23_near2", "rgb8_37x23_ilv0",        "rgb8_37x23_ilv1",
    "rgb8_37x23_ilv2_near3", "cmyk8_37x23_ilv0",   "gray8_37x23_thresholds", "gray12_37x23_maxval3000"};

class Damaged : public ::testing::TestWithParam<const char*> {};

TEST_P(Damaged, EveryCutDecodesToTheFullFrameOrIsRefused) {
  const std::vector<uint8_t> original = ReadJpegLsFixture(std::string(GetParam()) + ".jls");
  const PeerImage peer = DecodeWithCharls(original);
  for (size_t length = 0; length <= original.size(); ++length) {
    // A copy of exactly `length` bytes, so that the sanitizers see any read past it.
    const std::vector<uint8_t> cut(original.begin(), original.begin() + std::ptrdiff_t(length));
    ByteBuffer out;
    if (DecodeJpegLs(cut, {peer.rows, peer.columns, peer.components, 16}, out) == DecodeStatus::ok) {
      ASSERT_EQ(out.size(), peer.samples.size() * 2) << length;
    }
  }
}

TEST_P(Damaged, SeededCorruptionsDecodeToTheFullFrameOrAreRefused) {
  const std::vector<uint8_t> original = ReadJpegLsFixture(std::string(GetParam()) + ".jls");
  const PeerImage peer = DecodeWithCharls(original);
  std::mt19937 random(20261216);
  for (int round = 0; round < 250; ++round) {
    std::vector<uint8_t> stream = original;
    const int changes = 1 + int(random() % 6);
    for (int i = 0; i < changes; ++i) {
      const size_t at = random() % stream.size();
      switch (random() % 4) {
        case 0: stream[at] = uint8_t(random()); break;
        case 1: stream[at] = 0xFF; break;
        case 2: stream[at] ^= uint8_t(1u << (random() % 8)); break;
        default: stream.resize(at > 6 ? at : 6); break;
      }
    }
    stream.shrink_to_fit();
    for (int32_t bitsAllocated : {8, 32}) {
      ByteBuffer out;
      if (DecodeJpegLs(stream, {peer.rows, peer.columns, peer.components, bitsAllocated}, out) == DecodeStatus::ok) {
        ASSERT_EQ(out.size(), peer.samples.size() * size_t(bitsAllocated / 8)) << round;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(JpegLs, Damaged, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param); });

// Presets that no encoder writes but nothing forbids in the LSE segment: thresholds out of order or
// above MAXVAL, RESET of 1, MAXVAL above 2^P - 1. They change the decode, never its safety.
TEST(JpegLsPresets, UnusualPresetValuesDecodeWithinTheFrame) {
  struct Presets {
    uint16_t maxval, t1, t2, t3, reset;
  };
  const Presets cases[] = {{0, 50, 10, 5, 0}, {0, 300, 400, 500, 0},   {0, 0, 0, 0, 1},
                           {0, 0, 0, 0, 2},   {65535, 0, 0, 0, 65535}, {1, 0, 0, 0, 0}};
  const std::vector<uint8_t> original = ReadJpegLsFixture("rgb8_37x23_ilv2.jls");
  for (const Presets& p : cases) {
    std::vector<uint8_t> stream = original;
    const std::vector<uint8_t> lse = {0xFF,
                                      0xF8,
                                      0x00,
                                      0x0D,
                                      1,
                                      uint8_t(p.maxval >> 8),
                                      uint8_t(p.maxval),
                                      uint8_t(p.t1 >> 8),
                                      uint8_t(p.t1),
                                      uint8_t(p.t2 >> 8),
                                      uint8_t(p.t2),
                                      uint8_t(p.t3 >> 8),
                                      uint8_t(p.t3),
                                      uint8_t(p.reset >> 8),
                                      uint8_t(p.reset)};
    stream.insert(stream.begin() + 2, lse.begin(), lse.end());
    ByteBuffer out;
    ASSERT_EQ(DecodeJpegLs(stream, {23, 37, 3, 16}, out), DecodeStatus::ok) << p.maxval;
    ASSERT_EQ(out.size(), 23u * 37u * 3u * 2u);
    const uint32_t maxval = p.maxval != 0 ? p.maxval : 255;
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_LE(uint32_t(out[i] | out[i + 1] << 8), maxval);
  }
}

// Random entropy data under the largest RESET lets the context counters run longest before halving:
// the accumulated error magnitudes must stay within their integer range (checked by the sanitizers).
TEST(JpegLsPresets, RandomEntropyDataUnderTheLargestResetStaysDefined) {
  for (uint8_t near : {uint8_t(0), uint8_t(3)}) {
    std::vector<uint8_t> stream = {0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 16, 0x02, 0x00, 0x02, 0x00, 1, 1, 0x11,
                                   0,    0xFF, 0xF8, 0x00, 0x0D, 1,    0,  0,    0,    0,    0,    0, 0, 0,
                                   0xFF, 0xFF, 0xFF, 0xDA, 0x00, 0x08, 1,  1,    0,    near, 0,    0};
    std::mt19937 random(near + 1u);
    for (int i = 0; i < 400000; ++i) stream.push_back(uint8_t(random() % 0xFF));
    ByteBuffer out;
    ASSERT_EQ(DecodeJpegLs(stream, {512, 512, 1, 16}, out), DecodeStatus::ok);
    EXPECT_EQ(out.size(), 512u * 512u * 2u);
  }
}

}  // namespace
