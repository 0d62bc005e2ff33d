// The 5-3 synthesis of one line of a reversible component (ISO/IEC 15444-1 F.3.7, F.3.8.1) against the
// standard's equations written out on a symmetrically extended copy of the line: every length from 1 to 40, both
// parities of the first position, contiguous and strided lines, on random values and on the largest magnitudes
// a code-block can give. The 9-7 synthesis of an irreversible line (F.3.8.2) likewise, float for float: the
// scaling and the four lifting steps one after the other on the interleaved line, each sample computed as
// x - c * (left + right). Both in every form the build and the processor have (the AVX2 copies of the loops
// and the portable ones).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/jpeg2000/forms.h"
#include "codecs/jpeg2000/reconstruction.h"

namespace {

// Runs `check` in the portable forms, then in the best ones, which stay set afterwards.
template <typename Check>
void InEveryForm(Check check) {
  struct Restore {
    ~Restore() { jpeg2000::SetForms(jpeg2000::Forms::best); }
  } restore;
  for (const jpeg2000::Forms forms : {jpeg2000::Forms::portable, jpeg2000::Forms::best}) {
    SCOPED_TRACE(forms == jpeg2000::Forms::best ? "best forms" : "portable forms");
    jpeg2000::SetForms(forms);
    check();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// F.3.7 periodic symmetric extension of positions i0 .. i1 - 1, then F-5 at every even position the odd ones
// need, then F-6 at the odd positions; the line's positions are i0 + k.
std::vector<int32_t> Reference(const std::vector<int32_t>& y, int64_t i0) {
  const int64_t n = int64_t(y.size());
  const int64_t i1 = i0 + n;
  if (n == 1) return {int32_t(i0 % 2 == 0 ? y[0] : y[0] / 2)};
  auto extended = [&](int64_t i) {
    const int64_t period = 2 * (n - 1);
    int64_t k = ((i - i0) % period + period) % period;
    if (k >= n) k = period - k;
    return int64_t(y[size_t(k)]);
  };
  auto even = [&](int64_t i) { return extended(i) - FloorDiv(extended(i - 1) + extended(i + 1) + 2, 4); };
  std::vector<int32_t> x(static_cast<size_t>(n));
  for (int64_t i = i0; i < i1; ++i) {
    const int64_t v = i % 2 == 0 ? even(i) : extended(i) + FloorDiv(even(i - 1) + even(i + 1), 2);
    x[size_t(i - i0)] = int32_t(v);
  }
  return x;
}

struct Case {
  const char* name;
  int32_t low, high;  // values drawn from [low, high]
};

// The largest: a code-block's 29 magnitude bit-planes with one fractional bit dropped.
const Case kCases[] = {{"small", -40, 40}, {"sixteen_bits", -65536, 65535}, {"largest", -(1 << 28), 1 << 28}};

TEST(Jpeg2000Synthesis53, LineMatchesTheEquationsForEveryLengthParityAndStride) {
  InEveryForm([] {
    std::mt19937 random(53);
    for (const Case& c : kCases) {
      std::uniform_int_distribution<int32_t> value(c.low, c.high);
      for (int64_t n = 1; n <= 40; ++n) {
        for (int32_t parity = 0; parity < 2; ++parity) {
          for (int64_t step : {int64_t(1), int64_t(3)}) {
            for (int32_t trial = 0; trial < 4; ++trial) {
              std::vector<int32_t> y(static_cast<size_t>(n));
              for (int32_t& v : y) v = trial == 3 ? (value(random) & 1 ? c.high : c.low) : value(random);
              // A lone high-pass sample is twice the signal's.
              if (n == 1 && parity == 1) y[0] &= ~1;
              const int32_t kUntouched = 0x5A5A5A5A;
              std::vector<int32_t> line(size_t(n * step), kUntouched);
              for (int64_t k = 0; k < n; ++k) line[size_t(k * step)] = y[size_t(k)];
              std::vector<int32_t> scratch(size_t(n) + 4);
              jpeg2000::Synthesize53Line(line.data(), n, step, parity, scratch.data());
              const std::vector<int32_t> expected = Reference(y, parity);
              for (int64_t k = 0; k < n; ++k) {
                ASSERT_EQ(line[size_t(k * step)], expected[size_t(k)])
                    << c.name << " n " << n << " parity " << parity << " step " << step << " at " << k;
                for (int64_t j = 1; j < step; ++j) ASSERT_EQ(line[size_t(k * step + j)], kUntouched);
              }
            }
          }
        }
      }
    }
  });
}

// F.3.8.2 on the interleaved line, one step at a time over every position of the step's parity, with the
// neighbours outside the line mirrored (F.3.7); i0 is the first position's parity.
std::vector<float> Reference97(std::vector<float> x, int64_t i0) {
  const int64_t n = int64_t(x.size());
  if (n == 1) {
    if (i0 & 1) x[0] *= 0.5f;
    return x;
  }
  for (int64_t i = 0; i < n; ++i) x[size_t(i)] *= (i0 + i) % 2 == 0 ? 1.2301741f : 0.8128931f;
  auto at = [&](int64_t i) { return x[size_t(i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i)]; };
  const float kSteps[4] = {0.44350687f, 0.8829111f, -0.052980117f, -1.5861343f};  // delta, gamma, beta, alpha
  for (int32_t k = 0; k < 4; ++k) {
    for (int64_t i = 0; i < n; ++i) {
      if ((i0 + i + k) % 2 != 0) continue;
      x[size_t(i)] = x[size_t(i)] - kSteps[k] * (at(i - 1) + at(i + 1));
    }
  }
  return x;
}

TEST(Jpeg2000Synthesis97, LineMatchesTheStepsForEveryLengthParityAndStride) {
  InEveryForm([] {
    std::mt19937 random(97);
    for (float scale : {1.0f, 1024.0f, 1048576.0f}) {
      std::uniform_real_distribution<float> value(-scale, scale);
      for (int64_t n = 1; n <= 40; ++n) {
        for (int32_t parity = 0; parity < 2; ++parity) {
          for (int64_t step : {int64_t(1), int64_t(3)}) {
            for (int32_t trial = 0; trial < 3; ++trial) {
              std::vector<float> y(static_cast<size_t>(n));
              for (float& v : y) v = value(random);
              const float kUntouched = 12345.5f;
              std::vector<float> line(size_t(n * step), kUntouched);
              for (int64_t k = 0; k < n; ++k) line[size_t(k * step)] = y[size_t(k)];
              std::vector<float> scratch(size_t(n) + 4);
              jpeg2000::Synthesize97Line(line.data(), n, step, parity, scratch.data());
              const std::vector<float> expected = Reference97(y, parity);
              for (int64_t k = 0; k < n; ++k) {
                ASSERT_EQ(std::memcmp(&line[size_t(k * step)], &expected[size_t(k)], sizeof(float)), 0)
                    << "scale " << scale << " n " << n << " parity " << parity << " step " << step << " at " << k
                    << ": " << line[size_t(k * step)] << " vs " << expected[size_t(k)];
                for (int64_t j = 1; j < step; ++j) ASSERT_EQ(line[size_t(k * step + j)], kUntouched);
              }
            }
          }
        }
      }
    }
  });
}

}  // namespace
