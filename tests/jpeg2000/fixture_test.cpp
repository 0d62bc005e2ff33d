// Every committed fixture decodes like OpenJPEG decodes it: reversible streams bit for bit, irreversible ones
// within 1 in every sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

#include "base/thread_budget.h"
#include "codecs/decoders.h"
#include "codecs/jpeg2000/forms.h"
#include "codecs/jpeg2000/ht_block_decoder.h"
#include "codecs/jpeg2000/workers.h"
#include "decode_reason.h"
#include "openjpeg_reference.h"

namespace {

using j2k_test::OutputSample;

struct FixtureCase {
  const char* name;
  bool reversible;
  int32_t tolerance = 0;
};

const FixtureCase kFixtures[] = {
    {"gray8_lrcp.j2k", true},
    {"gray8_rlcp_layers.j2k", true},
    {"gray8_rpcl_precincts.j2k", true},
    {"gray8_pcrl_precincts.j2k", true},
    {"rgb8_cprl_precincts.j2k", true},
    {"gray8_lrcp_precincts_layers.j2k", true},
    {"gray8_sop_eph.j2k", true},
    {"gray8_bypass.j2k", true},
    {"gray8_reset.j2k", true},
    {"gray8_termall.j2k", true},
    {"gray8_vcausal.j2k", true},
    {"gray8_erterm.j2k", true},
    {"gray8_segmark.j2k", true},
    {"gray8_allmodes.j2k", true},
    {"gray8_bypass_termall.j2k", true},
    {"gray16_bypass_reset_segmark.j2k", true},
    {"gray8_block_4x4.j2k", true},
    {"gray8_block_16x4.j2k", true},
    {"gray8_block_4x32.j2k", true},
    {"gray8_tiles_uneven.j2k", true},
    {"gray8_origins.j2k", true},
    {"gray8_odd_origin.j2k", true},
    {"gray8_levels0.j2k", true},
    {"gray8_levels1.j2k", true},
    {"gray8_levels5.j2k", true},
    {"gray8_97.j2k", false, 1},
    {"gray8_97_lossy.j2k", false, 1},
    {"rgb8_53_rct.j2k", true},
    {"rgb8_97_ict.j2k", false, 1},
    {"rgb8_no_mct.j2k", true},
    {"cmyk8_4comp.j2k", true},
    {"gray12_unsigned.j2k", true},
    {"gray12_97.j2k", false, 1},
    {"gray12_signed.j2k", true},
    {"gray16_unsigned.j2k", true},
    {"gray16_signed.j2k", true},
    // One sample, an impulse at -32768 in the source, comes out as -32768 here and as -32766 from OpenJPEG:
    // float rounding in the 9-7 synthesis of a 16-bit impulse.
    {"gray16_signed_97.j2k", false, 2},
    {"gray8_signed.j2k", true},
    {"gray8_jp2.jp2", true},
    {"gray8_one_column_odd.j2k", true},
    {"gray8_one_column_odd_97.j2k", false, 1},
    {"gray8_tileparts.j2k", true},
    {"rgb8_97_many_blocks.j2k", false, 1},
    {"gray12_many_blocks.j2k", true},
    {"gray8_53_truncated_large.j2k", true},
    {"rgb8_97_large.j2k", false, 1},
    // HT code-blocks (ISO/IEC 15444-15), made by OpenJPH: cleanup passes only, every progression order,
    // precincts, tiles, offsets and code-block sizes the encoder takes.
    {"htj2k/ht_gray8_rpcl.j2k", true},
    {"htj2k/ht_gray8_lrcp.j2k", true},
    {"htj2k/ht_gray8_rlcp.j2k", true},
    {"htj2k/ht_gray8_pcrl_precincts.j2k", true},
    {"htj2k/ht_rgb8_cprl_precincts.j2k", true},
    {"htj2k/ht_gray8_levels0.j2k", true},
    {"htj2k/ht_gray8_levels1.j2k", true},
    {"htj2k/ht_gray8_block_16x16.j2k", true},
    {"htj2k/ht_gray8_block_32x8.j2k", true},
    {"htj2k/ht_gray8_block_4x4.j2k", true},
    {"htj2k/ht_gray8_tiles_uneven.j2k", true},
    {"htj2k/ht_gray8_offsets.j2k", true},
    {"htj2k/ht_gray8_97.j2k", false, 1},
    {"htj2k/ht_gray8_97_lossy.j2k", false, 1},
    {"htj2k/ht_rgb8_53_rct.j2k", true},
    {"htj2k/ht_rgb8_97_ict.j2k", false, 1},
    {"htj2k/ht_rgb8_no_mct.j2k", true},
    {"htj2k/ht_cmyk8_4comp.j2k", true},
    {"htj2k/ht_gray12_unsigned.j2k", true},
    {"htj2k/ht_gray12_signed.j2k", true},
    {"htj2k/ht_gray12_97.j2k", false, 1},
    {"htj2k/ht_gray16_unsigned.j2k", true},
    {"htj2k/ht_gray16_signed.j2k", true},
    {"htj2k/ht_gray8_signed.j2k", true},
    {"htj2k/ht_gray8_one_column.j2k", true},
    // The benchmark's 128 x 128 tiles: five levels, 8 to 16 bits, irreversible 16-bit among them.
    {"htj2k/bench_tile_gray8.j2k", true},
    {"htj2k/bench_tile_gray12.j2k", true},
    {"htj2k/bench_tile_gray16.j2k", true},
    {"htj2k/bench_tile_gray8_97.j2k", false, 1},
    {"htj2k/bench_tile_gray12_97.j2k", false, 1},
    // 38 of 16384 samples differ by 2 (as gray16_signed_97.j2k): 32-bit float rounding in five levels of the
    // 9-7 synthesis of 16-bit samples, in OpenJPEG's order of operations and ours. The code-blocks agree: the
    // mid-point of their reconstruction is OpenJPEG's, without it the samples differ by up to 51.
    {"htj2k/bench_tile_gray16_97.j2k", false, 2},
    // A second HT encoder, Grok (make_grok_fixtures.sh): cleanup passes only, as its encoder writes them.
    {"htj2k/grok_gray8_lossless.j2k", true},
    {"htj2k/grok_gray12_lossless.j2k", true},
    {"htj2k/grok_gray16_lossless.j2k", true},
    {"htj2k/grok_rgb8_rct.j2k", true},
    {"htj2k/grok_gray12_97.j2k", false, 1},
    {"htj2k/grok_rgb8_97_ict.j2k", false, 1},
    {"htj2k/grok_gray8_rpcl_precincts_tiles.j2k", true},
    {"htj2k/grok_gray8_block_4x4.j2k", true},
    {"htj2k/grok_gray12_cprl_blocks_32x16.j2k", true},
    {"htj2k/grok_gray16_pcrl_tileparts.j2k", true},
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class Jpeg2000Fixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Jpeg2000Fixture, DecodesLikeOpenJpeg) {
  const FixtureCase& fixture = GetParam();
  ByteBuffer stream = j2k_test::ReadFixture(fixture.name);
  ASSERT_FALSE(stream.empty()) << fixture.name;
  j2k_test::ReferenceImage truth;
  ASSERT_TRUE(j2k_test::DecodeWithOpenJpeg(stream, truth));
  int32_t bitsAllocated = truth.precision <= 8 ? 8 : 16;
  ByteBuffer out;
  ASSERT_EQ(j2k_test::DecodeReason(stream, j2k_test::GeometryOf(truth), out), j2k_test::Reason(DecodeStatus::ok));
  int32_t bytes = bitsAllocated / 8;
  ASSERT_EQ(out.size(), size_t(truth.width) * size_t(truth.height) * size_t(truth.components) * size_t(bytes));
  int32_t maxDiff = 0;
  double squared = 0;
  size_t pixels = size_t(truth.width) * size_t(truth.height);
  for (size_t i = 0; i < pixels; ++i) {
    for (int32_t c = 0; c < truth.components; ++c) {
      int32_t ours = OutputSample(out, i * size_t(truth.components) + size_t(c), bytes, truth.isSigned);
      int32_t diff = std::abs(ours - truth.planes[size_t(c)][i]);
      maxDiff = std::max(maxDiff, diff);
      squared += double(diff) * diff;
      if (fixture.reversible && diff != 0) {
        FAIL() << fixture.name << ": sample " << i << " component " << c << " is " << ours << ", expected "
               << truth.planes[size_t(c)][i];
      }
    }
  }
  EXPECT_LE(maxDiff, fixture.tolerance) << fixture.name;
  if (!fixture.reversible) {
    double mse = squared / double(pixels * size_t(truth.components));
    double peak = double((1 << truth.precision) - 1);
    double psnr = mse == 0 ? INFINITY : 10 * std::log10(peak * peak / mse);
    std::cout << fixture.name << ": max difference " << maxDiff << ", PSNR against OpenJPEG " << psnr << " dB\n";
    RecordProperty("max_difference", maxDiff);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Jpeg2000Fixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The code-blocks and the wavelet transforms of a tile are shared out over threads: whatever their number and
// the order in which they finish, the frame must be the one a single thread decodes.
TEST(Jpeg2000Threads, SameFrameWhateverTheThreadCount) {
  struct Restore {
    ~Restore() {
      jpeg2000::SetThreadLimit(0);
      SetThreadBudgetLimit(0);
    }
  } restore;
  // As many helpers as asked for, on a machine with fewer cores too.
  SetThreadBudgetLimit(jpeg2000::kMaxThreads);
  for (const FixtureCase& fixture : kFixtures) {
    ByteBuffer stream = j2k_test::ReadFixture(fixture.name);
    ASSERT_FALSE(stream.empty()) << fixture.name;
    j2k_test::ReferenceImage truth;
    ASSERT_TRUE(j2k_test::DecodeWithOpenJpeg(stream, truth));
    const FrameGeometry geometry = j2k_test::GeometryOf(truth);
    jpeg2000::SetThreadLimit(1);
    ByteBuffer single;
    ASSERT_EQ(DecodeJpeg2000(stream, geometry, single), DecodeStatus::ok);
    for (int32_t threads : {2, 3, jpeg2000::kMaxThreads}) {
      jpeg2000::SetThreadLimit(threads);
      // Several runs, so that different interleavings get their chance.
      for (int32_t run = 0; run < 3; ++run) {
        ByteBuffer many;
        ASSERT_EQ(DecodeJpeg2000(stream, geometry, many), DecodeStatus::ok);
        ASSERT_TRUE(many == single) << fixture.name << " with " << threads << " threads";
      }
    }
  }
}

// The decoder's forms (AVX2 lanes where the processor has them for the HT cleanup pass's quads, the wavelet
// transforms and the storage of samples; and the portable ones) on every fixture: HT and Part 1, lossless
// (integers, at bit-plane 0 in HT), irreversible (floats) and 16-bit (HT exponent bounds past 28 in the lower
// bands), and on copies with bytes of their packet data changed: the same status and the same frame.
TEST(Jpeg2000Forms, PortableFormsDecodeFixturesAndDamagedCopiesAsTheBestForms) {
  struct Restore {
    ~Restore() { jpeg2000::SetForms(jpeg2000::Forms::best); }
  } restore;
  std::mt19937 random(15444);
  for (const FixtureCase& fixture : kFixtures) {
    const ByteBuffer stream = j2k_test::ReadFixture(fixture.name);
    ASSERT_FALSE(stream.empty()) << fixture.name;
    j2k_test::ReferenceImage truth;
    ASSERT_TRUE(j2k_test::DecodeWithOpenJpeg(stream, truth));
    const FrameGeometry geometry = j2k_test::GeometryOf(truth);
    for (int32_t copy = 0; copy < 12; ++copy) {
      ByteBuffer damaged = stream;
      // Copy 0 as it is; then a few bytes changed past the main header's first 200 bytes.
      for (int32_t k = 0; copy > 0 && k < copy && damaged.size() > 400; ++k)
        damaged[200 + random() % (damaged.size() - 200)] = uint8_t(random());
      ByteBuffer best, portable;
      jpeg2000::SetForms(jpeg2000::Forms::best);
      const DecodeStatus a = DecodeJpeg2000(damaged, geometry, best);
      jpeg2000::SetForms(jpeg2000::Forms::portable);
      const DecodeStatus b = DecodeJpeg2000(damaged, geometry, portable);
      ASSERT_EQ(a, b) << fixture.name << " copy " << copy;
      ASSERT_TRUE(best == portable) << fixture.name << " copy " << copy;
    }
  }
}

}  // namespace
