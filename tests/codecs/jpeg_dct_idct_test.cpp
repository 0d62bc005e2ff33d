#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "codecs/jpeg_dct/idct.h"

namespace {

using Block = std::array<int16_t, 64>;
using Table = std::array<uint16_t, 64>;
using Samples = std::array<uint16_t, 64>;

// Both forms of the inverse DCT (ITU-T T.81 A.3.3) on one block, compared byte for byte; the
// samples go out with a stride wider than a row, so a form writing past a row's eight shows too.
void ExpectFormsAgree(const Block& block, const Table& table, int precision) {
  constexpr size_t kStride = 11;
  std::array<uint16_t, 8 * kStride> vector{}, portable{};
  vector.fill(0xBEEF);
  portable.fill(0xBEEF);
  jpegdct::InverseDct(block.data(), table.data(), precision, vector.data(), kStride);
  jpegdct::InverseDctPortable(block.data(), table.data(), precision, portable.data(), kStride);
  for (size_t i = 0; i < vector.size(); ++i) {
    ASSERT_EQ(vector[i], portable[i]) << "precision " << precision << ", row " << i / kStride << ", column "
                                      << i % kStride;
  }
}

// edgeOfRange: one dequantized magnitude for the whole block, near where 32-bit sums of a column
// run out, each coefficient with a random sign, so that some column meets its worst signs.
enum class Pattern { typical, sparse, anyValue, extremes, lowOrderOnly, edgeOfRange };

struct RandomCase {
  const char* name;
  int precision;
  Pattern pattern;
  uint32_t largestQuantizer;
};

constexpr RandomCase kRandomCases[] = {
    {"8-bit typical", 8, Pattern::typical, 64},
    {"8-bit sparse", 8, Pattern::sparse, 255},
    {"8-bit any coefficient", 8, Pattern::anyValue, 255},
    {"8-bit extremes", 8, Pattern::extremes, 255},
    {"8-bit low orders only", 8, Pattern::lowOrderOnly, 16},
    {"12-bit typical", 12, Pattern::typical, 64},
    {"12-bit sparse", 12, Pattern::sparse, 4095},
    {"12-bit any coefficient", 12, Pattern::anyValue, 65535},
    {"12-bit extremes", 12, Pattern::extremes, 65535},
    {"12-bit low orders only", 12, Pattern::lowOrderOnly, 2},
    {"8-bit edge of the 32-bit range", 8, Pattern::edgeOfRange, 2},
    {"12-bit edge of the 32-bit range", 12, Pattern::edgeOfRange, 2},
};

int16_t Draw(std::mt19937& random, Pattern pattern, int k) {
  auto within = [&](int low, int high) { return int16_t(std::uniform_int_distribution<int>(low, high)(random)); };
  switch (pattern) {
    case Pattern::typical: return k < 12 || within(0, 3) == 0 ? within(-120, 120) : int16_t(0);
    case Pattern::sparse: return within(0, 15) == 0 ? within(-2048, 2047) : int16_t(0);
    case Pattern::anyValue: return within(-32768, 32767);
    case Pattern::extremes: {
      constexpr int16_t kValues[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
      return kValues[within(0, 6)];
    }
    case Pattern::lowOrderOnly: return (k % 8) + (k / 8) < 3 ? within(-16384, 16383) : int16_t(0);
    case Pattern::edgeOfRange: break;
  }
  return 0;
}

TEST(JpegDctInverseDct, VectorAndPortableFormsAgreeOnRandomBlocks) {
  for (const RandomCase& test : kRandomCases) {
    SCOPED_TRACE(test.name);
    std::mt19937 random(uint32_t(test.precision) * 7919u + uint32_t(test.pattern));
    for (int trial = 0; trial < 4000; ++trial) {
      Block block;
      Table table;
      for (int k = 0; k < 64; ++k) {
        block[size_t(k)] = Draw(random, test.pattern, k);
        table[size_t(k)] = uint16_t(std::uniform_int_distribution<uint32_t>(1, test.largestQuantizer)(random));
      }
      if (test.pattern == Pattern::edgeOfRange) {
        constexpr int32_t kMagnitudes[] = {30000, 34000, 35000, 35002, 36000, 40000, 50000, 65534};
        const int32_t magnitude = kMagnitudes[trial % 8];
        table.fill(2);
        for (int16_t& coefficient : block) coefficient = int16_t((random() & 1) != 0 ? magnitude / 2 : -magnitude / 2);
      }
      ExpectFormsAgree(block, table, test.precision);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Blocks at the edges of the ranges: every coefficient at one extreme with the largest table, one
// term alone, alternating signs, and the dequantized magnitudes either side of where the vector
// form hands the block to the 64-bit one.
TEST(JpegDctInverseDct, VectorAndPortableFormsAgreeOnExtremeBlocks) {
  struct Fixed {
    const char* name;
    int16_t value;
    uint16_t quantizer;
    int onlyTerm;  // -1: every term
    bool alternate;
  };
  constexpr Fixed kFixed[] = {
      {"all +max, q 65535", 32767, 65535, -1, false},
      {"all -max, q 65535", -32768, 65535, -1, false},
      {"alternating max, q 255", 32767, 255, -1, true},
      {"alternating max, q 1", 32767, 1, -1, true},
      {"DC alone at -max", -32768, 1, 0, false},
      {"DC alone at 35000", 35000 / 5, 5, 0, false},
      {"last term alone at 35005", 35005 / 5, 5, 63, false},
      {"every term at 34999", 34999 / 7, 7, -1, false},
      {"every term at 35007, alternating", 35007 / 7, 7, -1, true},
      {"every term 1", 1, 1, -1, false},
      {"term (1, 1) alone", 1000, 16, 9, false},
      {"term (7, 7) alone, negative", -1000, 16, 63, false},
  };
  for (const int precision : {8, 12}) {
    for (const Fixed& test : kFixed) {
      SCOPED_TRACE(test.name);
      Block block{};
      Table table;
      table.fill(test.quantizer);
      for (int k = 0; k < 64; ++k) {
        if (test.onlyTerm >= 0 && k != test.onlyTerm) continue;
        const bool negate = test.alternate && ((k % 8) + (k / 8)) % 2 == 1;
        block[size_t(k)] = negate ? int16_t(-1 - test.value) : test.value;
      }
      ExpectFormsAgree(block, table, precision);
    }
  }
}

// The 16-bit form either gives the portable form's samples or refuses the block having written
// nothing. Each case holds blocks on both sides of one of its limits (dequantized coefficients of
// 16 bits, first-pass results of 16 bits) or beyond one that a missing check would cross unseen
// (products that wrap to 0 in 16 bits, steps that are negative as signed 16-bit numbers).
TEST(JpegDctInverseDct, NarrowFormAgreesWithThePortableFormOrRefuses) {
  enum class Expect { some, none };
  struct NarrowCase {
    const char* name;
    int precision;
    int16_t smallest, largest;  // magnitude of the coded terms
    int terms;                  // the terms with row + column < terms may be coded
    int oneIn;                  // each of them is, with a chance of 1 in oneIn
    uint16_t lowestStep, highestStep;
    Expect accepted;
  };
  constexpr NarrowCase kCases[] = {
      {"8-bit typical", 8, 0, 40, 4, 1, 1, 32, Expect::some},
      {"12-bit typical", 12, 0, 300, 4, 1, 1, 32, Expect::some},
      // Scattered terms: blocks with and without terms in columns 4 to 7 and in rows 5 and 7,
      // which the narrow form passes over where they are all zero.
      {"8-bit scattered", 8, 1, 60, 16, 6, 1, 8, Expect::some},
      {"12-bit scattered", 12, 1, 500, 16, 6, 1, 8, Expect::some},
      {"8-bit dense and small", 8, 0, 6, 16, 1, 1, 6, Expect::some},
      {"8-bit DC either side of the first pass's limit", 8, 8180, 8200, 1, 1, 1, 1, Expect::some},
      {"12-bit DC either side of the first pass's limit", 12, 16370, 16390, 1, 1, 1, 1, Expect::some},
      {"8-bit low orders either side of the first pass's limit", 8, 500, 5000, 3, 1, 1, 1, Expect::some},
      {"12-bit low orders either side of the first pass's limit", 12, 1000, 10000, 3, 1, 1, 1, Expect::some},
      {"dequantized terms that wrap to 0 in 16 bits", 12, 16384, 16384, 1, 1, 4, 4, Expect::none},
      {"every term at full scale", 12, 32000, 32767, 16, 1, 1, 1, Expect::none},
      {"steps above 32767", 12, 1, 1, 1, 1, 60000, 65535, Expect::none},
  };
  // Both 16-bit forms, SSE2's and (where the processor has it) AVX2's, the same limits for both.
  struct Form {
    const char* name;
    bool (*transform)(const int16_t*, const uint16_t*, int, uint16_t*, size_t);
    bool available;
  };
#if defined(__SSE2__)
  constexpr bool kSse2 = true;
#else
  constexpr bool kSse2 = false;
#endif
  const Form kForms[] = {{"SSE2", jpegdct::InverseDctNarrow, kSse2},
                         {"AVX2", jpegdct::InverseDctNarrowAvx2, jpegdct::NarrowAvx2Available()}};
  for (const Form& form : kForms)
    for (const NarrowCase& test : kCases) {
      SCOPED_TRACE(std::string(form.name) + ": " + test.name);
      std::mt19937 random(uint32_t(test.smallest) * 31u + uint32_t(test.largest) + uint32_t(test.precision));
      int accepted = 0;
      for (int trial = 0; trial < 3000; ++trial) {
        Block block{};
        Table table;
        for (int k = 0; k < 64; ++k) {
          table[size_t(k)] =
              uint16_t(std::uniform_int_distribution<uint32_t>(test.lowestStep, test.highestStep)(random));
          if ((k % 8) + (k / 8) >= test.terms || std::uniform_int_distribution<int>(1, test.oneIn)(random) != 1)
            continue;
          const int magnitude = std::uniform_int_distribution<int>(test.smallest, test.largest)(random);
          block[size_t(k)] = int16_t((random() & 1) != 0 ? magnitude : -magnitude);
        }
        constexpr size_t kStride = 9;
        std::array<uint16_t, 8 * kStride> narrow{}, portable{};
        narrow.fill(0xBEEF);
        portable.fill(0xBEEF);
        jpegdct::InverseDctPortable(block.data(), table.data(), test.precision, portable.data(), kStride);
        if (form.transform(block.data(), table.data(), test.precision, narrow.data(), kStride)) {
          ++accepted;
          ASSERT_EQ(narrow, portable) << "trial " << trial;
        } else {
          for (const uint16_t value : narrow) ASSERT_EQ(value, 0xBEEF) << "trial " << trial;
        }
      }
      if (!form.available) {
        EXPECT_EQ(accepted, 0);
      } else if (test.accepted == Expect::some) {
        EXPECT_GT(accepted, 0);
        if (test.smallest > 1) {
          EXPECT_LT(accepted, 3000);  // the limit lies inside the case's range
        }
      } else {
        EXPECT_EQ(accepted, 0);
      }
    }
}

// A block holding its DC term alone is one value throughout, the same from the shortcut as from
// the full transform.
TEST(JpegDctInverseDct, DcOnlyShortcutEqualsTheFullTransform) {
  constexpr int16_t kDc[] = {-32768, -2048, -1025, -1, 0, 1, 7, 1023, 2047, 16383, 32767};
  constexpr uint16_t kQuantizers[] = {1, 2, 16, 255, 65535};
  for (const int precision : {8, 12}) {
    for (const int16_t dc : kDc) {
      for (const uint16_t quantizer : kQuantizers) {
        Block block{};
        block[0] = dc;
        Table table;
        table.fill(quantizer);
        Samples full{}, shortcut{};
        jpegdct::InverseDct(block.data(), table.data(), precision, full.data(), 8);
        jpegdct::InverseDctDcOnly(dc, table.data(), precision, shortcut.data(), 8);
        EXPECT_EQ(full, shortcut) << "precision " << precision << ", DC " << dc << ", q " << quantizer;
      }
    }
  }
}

}  // namespace
