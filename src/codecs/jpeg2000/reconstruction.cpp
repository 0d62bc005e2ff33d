// ISO/IEC 15444-1 Annexes E, F and G: dequantisation, the inverse wavelet transforms, the inverse component
// transforms and the DC level shift; then the decoded frame buffer.
#include "codecs/jpeg2000/reconstruction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "codecs/jpeg2000/forms.h"
#include "codecs/jpeg2000/reference_grid.h"

// The loops below are compiled twice on x86-64: as the build's baseline, and in a copy for processors with AVX2
// (eight lanes of 32 bits, the same integer and IEEE single precision operations lane by lane: no fused
// multiply-add, so the samples are bit for bit the same), chosen at run time.
#if defined(__GNUC__) && defined(__x86_64__)
#define JPEG2000_AVX2 1
#define JPEG2000_AVX2_TARGET [[gnu::target("avx2")]]
#endif

namespace jpeg2000 {
namespace {

// F.3.8.2 lifting constants and the scaling K, 1/K of the 9-7 filter (Table F.4).
constexpr float kAlpha = -1.5861343f;
constexpr float kBeta = -0.052980117f;
constexpr float kGamma = 0.8829111f;
constexpr float kDelta = 0.44350687f;
constexpr float kLowScale = 1.2301741f;
constexpr float kHighScale = 0.8128931f;

// std::floor for the values the reversible transform carries, without a library call and vectorisable:
// from 2^23 on every float is an integer, and infinities and NaN pass unchanged. Only the sign of a zero
// result can differ, which no later sum, product or rounding can tell.
inline float FloorSample(float v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  int32_t integral = -int32_t(((bits >> 23) & 0xFF) >= 127 + 23);  // an all-ones mask, not a branch
  float s = std::bit_cast<float>(bits & ~uint32_t(integral));
  int32_t i = int32_t(s);
  i -= int32_t(float(i) > s);
  float t = float(i);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(t) & ~uint32_t(integral)) | (bits & uint32_t(integral)));
}

constexpr auto kDelta97 = [](float x, float l, float r) { return x - kDelta * (l + r); };
constexpr auto kGamma97 = [](float x, float l, float r) { return x - kGamma * (l + r); };
constexpr auto kBeta97 = [](float x, float l, float r) { return x - kBeta * (l + r); };
constexpr auto kAlpha97 = [](float x, float l, float r) { return x - kAlpha * (l + r); };

// The same two 5-3 steps on the integers of a reversible component (F.3.8.1, equations F-5 and F-6). The sums
// wrap rather than overflow, and the shifts round towards minus infinity.
constexpr auto kPredict53Int = [](int32_t x, int32_t l, int32_t r) {
  return int32_t(uint32_t(x) - uint32_t(int32_t(uint32_t(l) + uint32_t(r) + 2u) >> 2));
};
constexpr auto kUpdate53Int = [](int32_t x, int32_t l, int32_t r) {
  return int32_t(uint32_t(x) + uint32_t(int32_t(uint32_t(l) + uint32_t(r)) >> 1));
};

// The vertical synthesis of F.3.5 applied to whole rows at once: the same lifting steps as the one-dimensional
// synthesis, with each row of the column signal updated from the rows above and below it. Samples of a row lie
// `stride` floats apart.
template <typename T>
struct RowSignal {
  T* base;
  int64_t rows;
  int64_t pitch;
  int64_t count;
  int64_t stride;
  T* Row(int64_t i) const { return base + i * pitch; }
  T* Above(int64_t i) const { return Row(i == 0 ? 1 : i - 1); }
  T* Below(int64_t i) const { return Row(i == rows - 1 ? rows - 2 : i + 1); }
};

// Contiguous rows: one simple loop over three rows that do not overlap, which the compiler vectorises.
template <typename T, typename Step>
[[gnu::always_inline]] inline void StepRow(T* __restrict x, const T* __restrict u, const T* __restrict d, int64_t count,
                                           Step step) {
  for (int64_t j = 0; j < count; ++j) x[j] = step(x[j], u[j], d[j]);
}

// One lifting step on one row from the rows above and below it.
template <typename T>
using RowStep = void (*)(const RowSignal<T>& s, int64_t i);

template <typename T, const auto& kStep>
[[gnu::always_inline]] inline void StepOneRowIn(const RowSignal<T>& s, int64_t i) {
  T* x = s.Row(i);
  const T* u = s.Above(i);
  const T* d = s.Below(i);
  if (s.stride == 1) {
    StepRow(x, u, d, s.count, kStep);
  } else {
    for (int64_t j = 0; j < s.count * s.stride; j += s.stride) x[j] = kStep(x[j], u[j], d[j]);
  }
}

template <typename T, const auto& kStep>
void StepOneRow(const RowSignal<T>& s, int64_t i) {
  StepOneRowIn<T, kStep>(s, i);
}

#if defined(JPEG2000_AVX2)
template <typename T, const auto& kStep>
JPEG2000_AVX2_TARGET void StepOneRowAvx2(const RowSignal<T>& s, int64_t i) {
  StepOneRowIn<T, kStep>(s, i);
}
#endif

[[gnu::always_inline]] inline void ScaleOneRowIn(const RowSignal<float>& s, int64_t i, float factor) {
  float* x = s.Row(i);
  if (s.stride == 1) {
    for (int64_t j = 0; j < s.count; ++j) x[j] *= factor;
  } else {
    for (int64_t j = 0; j < s.count * s.stride; j += s.stride) x[j] *= factor;
  }
}

// The 9-7 scaling of one row (none for the integers).
template <typename T>
using RowScale = void (*)(const RowSignal<T>& s, int64_t i, float factor);

void ScaleOneRow(const RowSignal<float>& s, int64_t i, float factor) { ScaleOneRowIn(s, i, factor); }

#if defined(JPEG2000_AVX2)
JPEG2000_AVX2_TARGET void ScaleOneRowAvx2(const RowSignal<float>& s, int64_t i, float factor) {
  ScaleOneRowIn(s, i, factor);
}
#endif

// The lifting steps run over the rows as a wavefront: a step updates a row as soon as the step before it has
// updated both neighbours, so the few rows in flight stay in the cache and the signal is swept once rather
// than once per step. Every row still sees exactly the values the step-by-step order would give it: a step
// reads its neighbours after the previous step and before the next one, which waits for this row in turn.
// Step k updates the rows of parity `even` + k; `prepare` (the horizontal pass of a row, or nothing) and the 9-7
// scaling come first, row by row, so that a row prepared here is still in the cache when the steps read it.
template <typename T, typename Prepare>
void LiftRowsInWaves(const RowSignal<T>& s, int64_t even, RowScale<T> scale, const RowStep<T>* steps, int32_t stepCount,
                     const Prepare& prepare) {
  int64_t m = s.rows;
  std::array<int64_t, 4> next{};  // the next row of each step
  for (int32_t k = 0; k < stepCount; ++k) next[size_t(k)] = (even + k) & 1;
  for (int64_t ready = 0; ready < m;) {
    prepare(ready);
    if constexpr (std::is_same_v<T, float>) scale(s, ready, (ready & 1) == even ? kLowScale : kHighScale);
    ++ready;
    for (int32_t k = 0; k < stepCount; ++k) {
      // Rows of the previous step's parity below `done` have had it (all rows below `ready` for the first).
      int64_t done = k == 0 ? ready : next[size_t(k - 1)];
      int64_t& i = next[size_t(k)];
      for (; i < m; i += 2) {
        // The last row this one needs: the neighbour below, or at the bottom edge the one above (mirrored)
        // and, before the first step, the row itself, which must have been scaled.
        int64_t last = i + 1 < m ? i + 1 : (k == 0 ? i : i - 1);
        if (last >= done && done < m) break;
        steps[k](s, i);
      }
    }
  }
}

constexpr RowStep<int32_t> kSteps53[] = {StepOneRow<int32_t, kPredict53Int>, StepOneRow<int32_t, kUpdate53Int>};
constexpr RowStep<float> kSteps97[] = {StepOneRow<float, kDelta97>, StepOneRow<float, kGamma97>,
                                       StepOneRow<float, kBeta97>, StepOneRow<float, kAlpha97>};
#if defined(JPEG2000_AVX2)
constexpr RowStep<int32_t> kSteps53Avx2[] = {StepOneRowAvx2<int32_t, kPredict53Int>,
                                             StepOneRowAvx2<int32_t, kUpdate53Int>};
constexpr RowStep<float> kSteps97Avx2[] = {StepOneRowAvx2<float, kDelta97>, StepOneRowAvx2<float, kGamma97>,
                                           StepOneRowAvx2<float, kBeta97>, StepOneRowAvx2<float, kAlpha97>};
#endif

// Nothing to do to a row before its vertical pass.
struct NoPreparation {
  void operator()(int64_t) const {}
};

template <typename Prepare = NoPreparation>
void SynthesizeRows(const RowSignal<float>& s, int32_t a, const Prepare& prepare = {}) {
  if (s.rows == 1) {
    prepare(0);
    if (a & 1) ScaleOneRow(s, 0, 0.5f);
    return;
  }
#if defined(JPEG2000_AVX2)
  if (UseAvx2()) return LiftRowsInWaves(s, a & 1, ScaleOneRowAvx2, kSteps97Avx2, 4, prepare);
#endif
  LiftRowsInWaves(s, a & 1, ScaleOneRow, kSteps97, 4, prepare);
}

template <typename Prepare = NoPreparation>
void SynthesizeRows(const RowSignal<int32_t>& s, int32_t a, const Prepare& prepare = {}) {
  if (s.rows == 1) {
    prepare(0);
    // F.3.7: a lone high-pass sample is twice the signal's (F.4.8.2), so the halving is exact.
    if (a & 1) {
      int32_t* x = s.Row(0);
      for (int64_t j = 0; j < s.count * s.stride; j += s.stride) x[j] >>= 1;
    }
    return;
  }
#if defined(JPEG2000_AVX2)
  if (UseAvx2()) return LiftRowsInWaves<int32_t>(s, a & 1, nullptr, kSteps53Avx2, 2, prepare);
#endif
  LiftRowsInWaves<int32_t>(s, a & 1, nullptr, kSteps53, 2, prepare);
}

// Resolutions with fewer samples than this are transformed on the calling thread: sharing them out would cost
// more than it saves.
constexpr int64_t kSamplesToShare = 65536;

// Splits [0, total) into parts of at least `least` (a multiple of `align` except the last), about two per
// thread, so that a thread that finishes early finds another.
std::vector<int64_t> Parts(int64_t total, int32_t threads, int64_t least, int64_t align) {
  int64_t size = std::max(least, (total + 2 * threads - 1) / (2 * threads));
  size = (size + align - 1) / align * align;
  std::vector<int64_t> bounds;
  for (int64_t i = 0; i < total; i += size) bounds.push_back(i);
  bounds.push_back(total);
  return bounds;
}

}  // namespace

namespace {

// The samples of a line `step` apart into those at even and at odd positions.
[[gnu::always_inline]] inline void Deinterleave(const int32_t* x, int64_t n, int64_t step, int32_t* __restrict even,
                                                int32_t* __restrict odd) {
  const int64_t pairs = n / 2;
  if (step == 1) {
    for (int64_t k = 0; k < pairs; ++k) {
      even[k] = x[2 * k];
      odd[k] = x[2 * k + 1];
    }
  } else {
    for (int64_t k = 0; k < pairs; ++k) {
      even[k] = x[2 * k * step];
      odd[k] = x[(2 * k + 1) * step];
    }
  }
  if (n & 1) even[pairs] = x[(n - 1) * step];
}

// The even and odd samples back into a line `step` apart (integer or float).
template <typename T>
[[gnu::always_inline]] inline void Interleave(const T* __restrict even, const T* __restrict odd, int64_t n,
                                              int64_t step, T* x) {
  const int64_t pairs = n / 2;
  if (step == 1) {
    for (int64_t k = 0; k < pairs; ++k) {
      x[2 * k] = even[k];
      x[2 * k + 1] = odd[k];
    }
  } else {
    for (int64_t k = 0; k < pairs; ++k) {
      x[2 * k * step] = even[k];
      x[(2 * k + 1) * step] = odd[k];
    }
  }
  if (n & 1) x[(n - 1) * step] = even[pairs];
}

// The float samples of a line `step` apart into those at even and at odd positions, each scaled (F.3.8.2's K
// and 1/K, the same products as scaling them in place).
[[gnu::always_inline]] inline void DeinterleaveScaled(const float* x, int64_t n, int64_t step, float* __restrict even,
                                                      float evenScale, float* __restrict odd, float oddScale) {
  const int64_t pairs = n / 2;
  if (step == 1) {
    for (int64_t k = 0; k < pairs; ++k) {
      even[k] = x[2 * k] * evenScale;
      odd[k] = x[2 * k + 1] * oddScale;
    }
  } else {
    for (int64_t k = 0; k < pairs; ++k) {
      even[k] = x[2 * k * step] * evenScale;
      odd[k] = x[(2 * k + 1) * step] * oddScale;
    }
  }
  if (n & 1) even[pairs] = x[(n - 1) * step] * evenScale;
}

[[gnu::always_inline]] inline void Synthesize53LineIn(int32_t* x, int64_t n, int64_t step, int32_t parity,
                                                      int32_t* scratch) {
  const int64_t a = parity & 1;
  if (n <= 1) {
    // F.3.7: a lone high-pass sample is twice the signal's (F.4.8.2), so the halving is exact.
    if (n == 1 && a) x[0] >>= 1;
    return;
  }
  // The low-pass samples (even absolute positions) and the high-pass ones apart, each with room for one
  // mirrored neighbour on either side (F.3.7's periodic symmetric extension).
  const int64_t lowCount = a ? n / 2 : (n + 1) / 2, highCount = n - lowCount;
  int32_t* low = scratch + 1;
  int32_t* high = scratch + lowCount + 3;
  Deinterleave(x, n, step, a ? high : low, a ? low : high);
  // F-5: low-pass sample k lies between high-pass samples k - 1 and k, or k and k + 1 when the line starts on
  // a high-pass one.
  high[-1] = high[0];
  high[highCount] = high[highCount - 1];
  StepRow(low, high - 1 + a, high + a, lowCount, kPredict53Int);
  // F-6: high-pass sample k between low-pass samples k and k + 1, or k - 1 and k.
  low[-1] = low[0];
  low[lowCount] = low[lowCount - 1];
  StepRow(high, low - a, low + 1 - a, highCount, kUpdate53Int);
  Interleave(a ? high : low, a ? low : high, n, step, x);
}

// The low-pass and high-pass samples apart in `scratch`, so that every lifting step is one contiguous loop.
[[gnu::always_inline]] inline void Synthesize97LineIn(float* x, int64_t n, int64_t step, int32_t parity,
                                                      float* scratch) {
  const int64_t a = parity & 1;
  if (n <= 1) {
    if (n == 1 && a) x[0] *= 0.5f;
    return;
  }
  const int64_t lowCount = a ? n / 2 : (n + 1) / 2, highCount = n - lowCount;
  float* low = scratch + 1;
  float* high = scratch + lowCount + 3;
  if (a) {
    DeinterleaveScaled(x, n, step, high, kHighScale, low, kLowScale);
  } else {
    DeinterleaveScaled(x, n, step, low, kLowScale, high, kHighScale);
  }
  // Low-pass sample k lies between high-pass samples k - 1 and k (k and k + 1 when the line starts on a
  // high-pass one); high-pass sample k between low-pass samples k and k + 1 (k - 1 and k). The ends mirror.
  high[-1] = high[0];
  high[highCount] = high[highCount - 1];
  StepRow(low, high - 1 + a, high + a, lowCount, kDelta97);
  low[-1] = low[0];
  low[lowCount] = low[lowCount - 1];
  StepRow(high, low - a, low + 1 - a, highCount, kGamma97);
  high[-1] = high[0];
  high[highCount] = high[highCount - 1];
  StepRow(low, high - 1 + a, high + a, lowCount, kBeta97);
  low[-1] = low[0];
  low[lowCount] = low[lowCount - 1];
  StepRow(high, low - a, low + 1 - a, highCount, kAlpha97);
  Interleave(a ? high : low, a ? low : high, n, step, x);
}

#if defined(JPEG2000_AVX2)
JPEG2000_AVX2_TARGET void Synthesize53LineAvx2(int32_t* x, int64_t n, int64_t step, int32_t parity, int32_t* scratch) {
  Synthesize53LineIn(x, n, step, parity, scratch);
}

JPEG2000_AVX2_TARGET void Synthesize97LineAvx2(float* x, int64_t n, int64_t step, int32_t parity, float* scratch) {
  Synthesize97LineIn(x, n, step, parity, scratch);
}
#endif

}  // namespace

void Synthesize53Line(int32_t* x, int64_t n, int64_t step, int32_t parity, int32_t* scratch) {
#if defined(JPEG2000_AVX2)
  if (UseAvx2()) return Synthesize53LineAvx2(x, n, step, parity, scratch);
#endif
  Synthesize53LineIn(x, n, step, parity, scratch);
}

void Synthesize97Line(float* x, int64_t n, int64_t step, int32_t parity, float* scratch) {
#if defined(JPEG2000_AVX2)
  if (UseAvx2()) return Synthesize97LineAvx2(x, n, step, parity, scratch);
#endif
  Synthesize97LineIn(x, n, step, parity, scratch);
}

void DequantizeCodeBlock(const std::vector<int32_t>& values, const CodeBlock& cb, const Band& band, int64_t step,
                         int64_t offX, int64_t offY, TileComponent& tc) {
  int64_t width = tc.x1 - tc.x0;
  int32_t w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
  float half = 0.5f * band.stepSize;
  for (int32_t v = 0; v < h; ++v) {
    int64_t y = (int64_t(cb.y0) + v) * step + offY - tc.y0;
    int64_t at = y * width + (int64_t(cb.x0) * step + offX - tc.x0);
    const int32_t* src = values.data() + size_t(v) * size_t(w);
    // The decoded values carry one fractional bit.
    if (tc.reversible) {
      int32_t* dst = IntegerSamples(tc) + at;
      if (step == 1) {
        for (int32_t u = 0; u < w; ++u) dst[u] = src[u] / 2;
      } else {
        for (int32_t u = 0; u < w; ++u) dst[u * step] = src[u] / 2;
      }
    } else {
      float* dst = tc.plane.data() + at;
      for (int32_t u = 0; u < w; ++u) dst[u * step] = float(src[u]) * half;
    }
  }
}

namespace {

// F.3.2 level by level on a plane of integers (5-3) or of floats (9-7).
template <typename T>
void InverseWaveletOf(const TileComponent& tc, T* plane, Workers& workers) {
  int64_t width = tc.x1 - tc.x0;
  std::vector<std::vector<T>> lines(size_t(workers.Slots()));
  for (int32_t r = 1; r <= tc.levels; ++r) {
    const Resolution& res = tc.resolutions[size_t(r)];
    int64_t n = res.x1 - res.x0, m = res.y1 - res.y0;
    if (n <= 0 || m <= 0) continue;
    // Resolution r's sample (X, Y) sits at tile position (X, Y) << (NL - r), so each level works in place.
    int64_t step = Pow2(tc.levels - r);
    int64_t ox = res.x0 * step - tc.x0, oy = res.y0 * step - tc.y0;
    bool share = n * m >= kSamplesToShare && workers.Slots() > 1;
    int32_t threads = share ? workers.Slots() : 1;
    // Row j's horizontal pass, with `scratch` of n + 4 samples.
    auto synthesizeRow = [&](int64_t j, T* scratch) {
      T* row = plane + (oy + j * step) * width + ox;
      if constexpr (std::is_same_v<T, int32_t>) {
        Synthesize53Line(row, n, step, int32_t(res.x0 & 1), scratch);
      } else {
        Synthesize97Line(row, n, step, int32_t(res.x0 & 1), scratch);
      }
    };
    auto horizontal = [&](int64_t first, int64_t end, std::vector<T>& line) {
      line.resize(size_t(n) + 4);
      for (int64_t j = first; j < end; ++j) synthesizeRow(j, line.data());
    };
    auto vertical = [&](int64_t first, int64_t end) {
      RowSignal<T> rows{plane + oy * width + ox + first * step, m, step * width, end - first, step};
      SynthesizeRows(rows, int32_t(res.y0 & 1));
    };
    if (!share) {
      // On one thread, each row's horizontal pass just before the vertical pass first needs it: the plane is
      // swept once per level rather than twice. A row's horizontal pass reads only that row, so the samples
      // are those of the two passes one after the other.
      RowSignal<T> rows{plane + oy * width + ox, m, step * width, n, step};
      std::vector<T>& line = lines[0];
      line.resize(size_t(n) + 4);
      SynthesizeRows(rows, int32_t(res.y0 & 1), [&](int64_t j) { synthesizeRow(j, line.data()); });
      continue;
    }
    std::vector<int64_t> rowParts = Parts(m, threads, 8, 1);
    workers.Run(rowParts.size() - 1,
                [&](size_t k, int32_t slot) { horizontal(rowParts[k], rowParts[k + 1], lines[size_t(slot)]); });
    // Strips of whole cache lines where the columns are adjacent.
    std::vector<int64_t> columnParts = Parts(n, threads, 64, 16);
    workers.Run(columnParts.size() - 1, [&](size_t k, int32_t) { vertical(columnParts[k], columnParts[k + 1]); });
  }
}

}  // namespace

// F.3.2 level by level. Rows of one pass are independent of one another, and so are the columns of the
// other: each pass is shared out over the threads in bands of rows or strips of columns, every sample
// computed exactly as on one thread.
void InverseWavelet(TileComponent& tc, Workers& workers) {
  if (tc.reversible) {
    InverseWaveletOf(tc, IntegerSamples(tc), workers);
  } else {
    InverseWaveletOf(tc, tc.plane.data(), workers);
  }
}

namespace {

// The stored sample: nearest integer with ties to even (nearbyint in the default rounding mode), plus the level
// shift, clamped to the component's range; a value not finite or outside 32 bits counts as 0. The range tests
// look at the exponent bits, so the loop over a row has no branches and vectorises. Magnitudes from 2^20 on
// are clamped first: they end at the range's edge either way.
[[gnu::always_inline]] inline int32_t StoreSample(float v, int32_t shift, int32_t low, int32_t high) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  uint32_t exponent = (bits >> 23) & 0xFF;
  // All-ones masks rather than conditions: selects the compiler would turn back into branches.
  int32_t outside = -int32_t(exponent >= 127 + 31);  // beyond 32 bits, infinite or NaN
  int32_t large = -int32_t(exponent >= 127 + 20);
  int32_t edge = 1048576 - int32_t(bits >> 31) * 2097152;
  float c = std::bit_cast<float>(bits & ~uint32_t(large));
  // Below 2^20 in magnitude, adding 1.5 * 2^23 leaves a float whose last place is 1, so the addition itself
  // rounds to the nearest integer, ties to even, and the subtraction is exact (IEEE single precision in the
  // default rounding mode, which every build uses: SSE arithmetic, no fused or reassociated operations).
  constexpr float kRound = 12582912.0f;
  int32_t t = int32_t((c + kRound) - kRound);
  t = (t & ~large) | (edge & large);
  t = (t & ~outside) + shift;
  t = t < low ? low : t;
  return t > high ? high : t;
}

struct SampleRange {
  int32_t shift, low, high;
};

// StoreSample for an integer: no rounding, and the range test before the level shift so that nothing overflows.
[[gnu::always_inline]] inline int32_t StoreInteger(int32_t v, int32_t shift, int32_t low, int32_t high) {
  v = v < low - shift ? low - shift : v;
  v = v > high - shift ? high - shift : v;
  return v + shift;
}

SampleRange RangeOf(const ComponentInfo& info) {
  int32_t half = int32_t(1) << (info.precision - 1);
  if (info.isSigned) return {0, -half, half - 1};
  return {half, 0, (int32_t(1) << info.precision) - 1};
}

// One row of one component's samples into the frame's interleaved little-endian samples.
void WriteRow(const int32_t* values, int64_t count, uint8_t* dst, size_t pixelBytes, size_t sampleBytes) {
  if (sampleBytes >= 2) {
    for (int64_t x = 0; x < count; ++x, dst += pixelBytes) {
      dst[0] = uint8_t(uint32_t(values[x]));
      dst[1] = uint8_t(uint32_t(values[x]) >> 8);
    }
  } else {
    for (int64_t x = 0; x < count; ++x, dst += pixelBytes) dst[0] = uint8_t(uint32_t(values[x]));
  }
}

// The common layouts with the interleaving known at compile time, so the stores vectorise.
template <int32_t kComponents, int32_t kBytes>
void WritePixels(const std::array<int32_t*, kMaxComponents>& v, int64_t count, uint8_t* __restrict dst) {
  for (int64_t x = 0; x < count; ++x) {
    for (int32_t c = 0; c < kComponents; ++c) {
      uint32_t value = uint32_t(v[size_t(c)][x]);
      dst[(x * kComponents + c) * kBytes] = uint8_t(value);
      if constexpr (kBytes == 2) dst[(x * kComponents + c) * kBytes + 1] = uint8_t(value >> 8);
    }
  }
}

void WritePixelRow(const std::array<int32_t*, kMaxComponents>& v, int64_t count, int32_t csiz, size_t sampleBytes,
                   uint8_t* dst) {
  if (csiz == 1 && sampleBytes == 1) return WritePixels<1, 1>(v, count, dst);
  if (csiz == 1 && sampleBytes == 2) return WritePixels<1, 2>(v, count, dst);
  if (csiz == 3 && sampleBytes == 1) return WritePixels<3, 1>(v, count, dst);
  if (csiz == 3 && sampleBytes == 2) return WritePixels<3, 2>(v, count, dst);
  size_t pixelBytes = size_t(csiz) * sampleBytes;
  for (int32_t c = 0; c < csiz; ++c)
    WriteRow(v[size_t(c)], count, dst + size_t(c) * sampleBytes, pixelBytes, sampleBytes);
}

// One sample as stored: an integer clamped, a float rounded and clamped, the level shift added.
[[gnu::always_inline]] inline int32_t StoreValue(int32_t v, const SampleRange& r) {
  return StoreInteger(v, r.shift, r.low, r.high);
}
[[gnu::always_inline]] inline int32_t StoreValue(float v, const SampleRange& r) {
  return StoreSample(v, r.shift, r.low, r.high);
}

// One component's integers or floats straight into a frame of that one component, one or two bytes a sample.
template <int32_t kBytes, typename T>
[[gnu::always_inline]] inline void StoreRowIn(const T* __restrict src, int64_t count, const SampleRange& r,
                                              uint8_t* __restrict dst) {
  if constexpr (kBytes == 2 && std::endian::native == std::endian::little) {
    // Whole 16-bit words, which the compiler packs several at a time.
    for (int64_t x = 0; x < count; ++x) {
      const uint16_t value = uint16_t(StoreValue(src[x], r));
      std::memcpy(dst + x * 2, &value, 2);
    }
  } else {
    for (int64_t x = 0; x < count; ++x) {
      const uint32_t value = uint32_t(StoreValue(src[x], r));
      dst[x * kBytes] = uint8_t(value);
      if constexpr (kBytes == 2) dst[x * kBytes + 1] = uint8_t(value >> 8);
    }
  }
}

// A row of a component as floats: the plane's own, or a reversible plane's integers converted into `scratch`.
const float* FloatRow(const TileComponent& tc, size_t offset, int64_t width, float* scratch) {
  if (!tc.reversible) return tc.plane.data() + offset;
  const int32_t* src = IntegerSamples(tc) + offset;
  for (int64_t x = 0; x < width; ++x) scratch[x] = float(src[x]);
  return scratch;
}

// A row of one component's integers or floats: StoreRowIn in the processor's best form.
#if defined(JPEG2000_AVX2)
template <int32_t kBytes, typename T>
JPEG2000_AVX2_TARGET void StoreRowAvx2(const T* src, int64_t count, const SampleRange& r, uint8_t* dst) {
  StoreRowIn<kBytes>(src, count, r, dst);
}
#endif

template <int32_t kBytes, typename T>
void StoreRow(const T* src, int64_t count, const SampleRange& r, uint8_t* dst) {
#if defined(JPEG2000_AVX2)
  if (UseAvx2()) return StoreRowAvx2<kBytes>(src, count, r, dst);
#endif
  StoreRowIn<kBytes>(src, count, r, dst);
}

}  // namespace

void StoreTile(const Codestream& cs, const Tile& tile, const std::vector<TileComponent>& tcs, Frame& frame) {
  const TileComponent& first = tcs[0];
  int64_t width = first.x1 - first.x0;
  int32_t csiz = cs.csiz;
  size_t sampleBytes = size_t(frame.sampleBytes);
  size_t pixelBytes = size_t(csiz) * sampleBytes;
  std::array<SampleRange, kMaxComponents> range{};
  for (int32_t c = 0; c < csiz; ++c) range[size_t(c)] = RangeOf(cs.components[c]);
  bool mct = tile.mct && csiz >= 3;
  bool reversible = tile.StyleOf(0).transformation == 1;
  // The reversible transform on integers when all three planes hold them; otherwise on floats.
  bool integerRct = mct && reversible && tcs[0].reversible && tcs[1].reversible && tcs[2].reversible;
  if (csiz == 1 && (sampleBytes == 1 || sampleBytes == 2)) {
    for (int64_t y = first.y0; y < first.y1; ++y) {
      const size_t offset = size_t((y - first.y0) * width);
      uint8_t* row =
          frame.samples + (size_t(y - cs.yosiz) * size_t(cs.width) + size_t(first.x0 - cs.xosiz)) * pixelBytes;
      if (first.reversible) {
        const int32_t* src = IntegerSamples(first) + offset;
        if (sampleBytes == 1) {
          StoreRow<1>(src, width, range[0], row);
        } else {
          StoreRow<2>(src, width, range[0], row);
        }
      } else {
        const float* src = first.plane.data() + offset;
        if (sampleBytes == 1) {
          StoreRow<1>(src, width, range[0], row);
        } else {
          StoreRow<2>(src, width, range[0], row);
        }
      }
    }
    return;
  }
  std::vector<int32_t> values(size_t(width) * size_t(csiz));
  std::vector<float> converted(mct && !integerRct ? size_t(width) * 3 : 0);
  std::array<int32_t*, kMaxComponents> v{};
  for (int32_t c = 0; c < csiz; ++c) v[size_t(c)] = values.data() + size_t(c) * size_t(width);
  const SampleRange& r0 = range[0];
  const SampleRange& r1 = range[1];
  const SampleRange& r2 = range[2];
  for (int64_t y = first.y0; y < first.y1; ++y) {
    size_t offset = size_t((y - first.y0) * width);
    int32_t plain = 0;
    int32_t* v0 = v[0];
    int32_t* v1 = v[1];
    int32_t* v2 = v[2];
    if (integerRct) {
      // G.2: reversible component transform.
      const int32_t* s0 = IntegerSamples(tcs[0]) + offset;
      const int32_t* s1 = IntegerSamples(tcs[1]) + offset;
      const int32_t* s2 = IntegerSamples(tcs[2]) + offset;
      for (int64_t x = 0; x < width; ++x) {
        uint32_t g = uint32_t(s0[x]) - uint32_t(int32_t(uint32_t(s1[x]) + uint32_t(s2[x])) >> 2);
        v0[x] = StoreInteger(int32_t(uint32_t(s2[x]) + g), r0.shift, r0.low, r0.high);
        v1[x] = StoreInteger(int32_t(g), r1.shift, r1.low, r1.high);
        v2[x] = StoreInteger(int32_t(uint32_t(s1[x]) + g), r2.shift, r2.low, r2.high);
      }
      plain = 3;
    } else if (mct) {
      const float* s0 = FloatRow(tcs[0], offset, width, converted.data());
      const float* s1 = FloatRow(tcs[1], offset, width, converted.data() + width);
      const float* s2 = FloatRow(tcs[2], offset, width, converted.data() + 2 * width);
      if (reversible) {
        // G.2: reversible component transform.
        for (int64_t x = 0; x < width; ++x) {
          float g = s0[x] - FloorSample((s1[x] + s2[x]) * 0.25f);
          v0[x] = StoreSample(s2[x] + g, r0.shift, r0.low, r0.high);
          v1[x] = StoreSample(g, r1.shift, r1.low, r1.high);
          v2[x] = StoreSample(s1[x] + g, r2.shift, r2.low, r2.high);
        }
      } else {
        // G.3: irreversible component transform.
        for (int64_t x = 0; x < width; ++x) {
          float yy = s0[x], cb = s1[x], cr = s2[x];
          v0[x] = StoreSample(yy + 1.402f * cr, r0.shift, r0.low, r0.high);
          v1[x] = StoreSample(yy - 0.34413f * cb - 0.71414f * cr, r1.shift, r1.low, r1.high);
          v2[x] = StoreSample(yy + 1.772f * cb, r2.shift, r2.low, r2.high);
        }
      }
      plain = 3;
    }
    for (int32_t c = plain; c < csiz; ++c) {
      const SampleRange& r = range[size_t(c)];
      int32_t* dst = v[size_t(c)];
      if (tcs[size_t(c)].reversible) {
        const int32_t* src = IntegerSamples(tcs[size_t(c)]) + offset;
        for (int64_t x = 0; x < width; ++x) dst[x] = StoreInteger(src[x], r.shift, r.low, r.high);
      } else {
        const float* src = tcs[size_t(c)].plane.data() + offset;
        for (int64_t x = 0; x < width; ++x) dst[x] = StoreSample(src[x], r.shift, r.low, r.high);
      }
    }
    uint8_t* row = frame.samples + (size_t(y - cs.yosiz) * size_t(cs.width) + size_t(first.x0 - cs.xosiz)) * pixelBytes;
    WritePixelRow(v, width, csiz, sampleBytes, row);
  }
}

void FillFrame(const Codestream& cs, Frame& frame) {
  size_t sampleBytes = size_t(frame.sampleBytes);
  size_t pixelBytes = size_t(cs.csiz) * sampleBytes;
  std::vector<int32_t> zero(size_t(cs.width));
  for (int32_t c = 0; c < cs.csiz; ++c) {
    std::fill(zero.begin(), zero.end(), RangeOf(cs.components[c]).shift);
    for (int64_t y = 0; y < cs.height; ++y) {
      uint8_t* row = frame.samples + size_t(y) * size_t(cs.width) * pixelBytes + size_t(c) * sampleBytes;
      WriteRow(zero.data(), cs.width, row, pixelBytes, sampleBytes);
    }
  }
}

}  // namespace jpeg2000
