#include "codecs/jpeg_dct/idct.h"

#include "base/processor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace jpegdct {
namespace {

// The Loeffler-Ligtenberg-Moschytz factorisation of the 8-point IDCT with its rotations as 13-bit
// fixed-point constants: round(c * 2^13) of the cosine terms the factorisation needs.
constexpr int kConstBits = 13;
constexpr int64_t k0_298631336 = 2446;
constexpr int64_t k0_390180644 = 3196;
constexpr int64_t k0_541196100 = 4433;
constexpr int64_t k0_765366865 = 6270;
constexpr int64_t k0_899976223 = 7373;
constexpr int64_t k1_175875602 = 9633;
constexpr int64_t k1_501321110 = 12299;
constexpr int64_t k1_847759065 = 15137;
constexpr int64_t k1_961570560 = 16069;
constexpr int64_t k2_053119869 = 16819;
constexpr int64_t k2_562915447 = 20995;
constexpr int64_t k3_072711026 = 25172;

// Rounded right shift.
template <typename T>
constexpr T Descale(T x, int n) {
  return (x + (T(1) << (n - 1))) >> n;
}

// One 8-point pass, giving the eight outputs before the final descale, in 64-bit arithmetic: no
// damaged coefficient can overflow it (and 32-bit lanes measured no faster here).
template <typename T>
struct Outputs {
  T v[8] = {};
};
template <typename T>
constexpr Outputs<T> Transform(T c0, T c1, T c2, T c3, T c4, T c5, T c6, T c7) {
  // Even part: the rotation of c2 and c6, then c0 and c4.
  T z1 = (c2 + c6) * T(k0_541196100);
  const T t2 = z1 + c6 * T(-k1_847759065);
  const T t3 = z1 + c2 * T(k0_765366865);
  const T t0 = (c0 + c4) * (T(1) << kConstBits);
  const T t1 = (c0 - c4) * (T(1) << kConstBits);
  const T e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  // Odd part.
  T o0 = c7, o1 = c5, o2 = c3, o3 = c1;
  z1 = o0 + o3;
  T z2 = o1 + o2, z3 = o0 + o2, z4 = o1 + o3;
  const T z5 = (z3 + z4) * T(k1_175875602);
  o0 *= T(k0_298631336);
  o1 *= T(k2_053119869);
  o2 *= T(k3_072711026);
  o3 *= T(k1_501321110);
  z1 *= T(-k0_899976223);
  z2 *= T(-k2_562915447);
  z3 = z3 * T(-k1_961570560) + z5;
  z4 = z4 * T(-k0_390180644) + z5;
  o0 += z1 + z3;
  o1 += z2 + z4;
  o2 += z2 + z3;
  o3 += z1 + z4;
  return {{e10 + o3, e11 + o2, e12 + o1, e13 + o0, e13 - o0, e12 - o1, e11 - o2, e10 - o3}};
}

#if defined(__SSE2__)
// Four 32-bit lanes with the arithmetic Transform needs, modulo 2^32. Sums and products of integers
// modulo 2^32 equal the exact ones whenever the exact result lies within 32 bits, whatever the
// intermediate values; and the range limit reads only the low bits of the second pass's result.
struct Lanes {
  __m128i v;
  Lanes() = default;
  explicit Lanes(__m128i x) : v(x) {}
  explicit Lanes(int64_t k) : v(_mm_set1_epi32(int32_t(k))) {}
  friend Lanes operator+(Lanes a, Lanes b) { return Lanes(_mm_add_epi32(a.v, b.v)); }
  friend Lanes operator-(Lanes a, Lanes b) { return Lanes(_mm_sub_epi32(a.v, b.v)); }
  friend Lanes operator*(Lanes a, Lanes b) {
    // The low 32 bits of a product are the same signed or unsigned.
    const __m128i even = _mm_mul_epu32(a.v, b.v);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32));
    return Lanes(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08)));
  }
  friend Lanes operator<<(Lanes a, int n) { return Lanes(_mm_sll_epi32(a.v, _mm_cvtsi32_si128(n))); }
  Lanes& operator+=(Lanes b) { return *this = *this + b; }
  Lanes& operator*=(Lanes b) { return *this = *this * b; }
};

inline __m128i DescaleLanes(Lanes x, int n) {
  return _mm_sra_epi32(_mm_add_epi32(x.v, _mm_set1_epi32(int32_t(1) << (n - 1))), _mm_cvtsi32_si128(n));
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// The largest dequantized magnitude for which every first-pass result, rounding term included,
// lies within 32 bits: the sum of the absolute weights of any one output over its eight inputs is
// at most 61222 (31529 from the even part, 29693 from the odd part).
constexpr int32_t kVectorLimit = 35000;

// Both passes four lanes at a time; false, having written nothing, for a block with a dequantized
// coefficient beyond kVectorLimit, which the 64-bit form then takes.
bool InverseDctVector(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                      size_t stride) {
  const int pass1Bits = precision == 8 ? 2 : 1;
  alignas(16) int32_t dequantized[64];
  for (int k = 0; k < 64; ++k) dequantized[k] = int32_t(coefficients[k]) * int32_t(quantization[k]);
  __m128i c[16];
  __m128i outside = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi32(kVectorLimit), low = _mm_set1_epi32(-kVectorLimit);
  for (int k = 0; k < 16; ++k) {
    c[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(dequantized + 4 * k));
    outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(c[k], high), _mm_cmplt_epi32(c[k], low)));
  }
  if (_mm_movemask_epi8(outside) != 0) return false;
  // Pass 1 down the columns, four at a time: c[2 * row + half] holds columns 4 * half .. + 3.
  __m128i w[16];
  for (int half = 0; half < 2; ++half) {
    const Outputs<Lanes> o =
        Transform<Lanes>(Lanes(c[half]), Lanes(c[2 + half]), Lanes(c[4 + half]), Lanes(c[6 + half]), Lanes(c[8 + half]),
                         Lanes(c[10 + half]), Lanes(c[12 + half]), Lanes(c[14 + half]));
    for (int k = 0; k < 8; ++k) w[2 * k + half] = DescaleLanes(o.v[k], kConstBits - pass1Bits);
  }
  for (int group = 0; group < 2; ++group)
    for (int half = 0; half < 2; ++half)
      Transpose4(w[2 * (4 * group) + half], w[2 * (4 * group + 1) + half], w[2 * (4 * group + 2) + half],
                 w[2 * (4 * group + 3) + half]);
  // After the 4 x 4 transposes w[2 * (4 * group + j) + half] is column 4 * half + j over rows
  // 4 * group .. + 3.
  const int shift = kConstBits + pass1Bits + 3;
  const __m128i rangeMask = _mm_set1_epi32((int32_t(4) << precision) - 1);
  const __m128i halfMinusOne = _mm_set1_epi32((int32_t(2) << precision) - 1);
  const __m128i wrap = _mm_set1_epi32(int32_t(4) << precision);
  const __m128i center = _mm_set1_epi32(int32_t(1) << (precision - 1));
  __m128i r[16];
  for (int group = 0; group < 2; ++group) {
    Lanes in[8];
    for (int j = 0; j < 8; ++j) in[j] = Lanes(w[2 * (4 * group + (j & 3)) + (j >> 2)]);
    const Outputs<Lanes> o = Transform<Lanes>(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]);
    for (int k = 0; k < 8; ++k) {
      __m128i value = _mm_and_si128(DescaleLanes(o.v[k], shift), rangeMask);
      value = _mm_sub_epi32(value, _mm_and_si128(_mm_cmpgt_epi32(value, halfMinusOne), wrap));
      r[2 * k + group] = _mm_add_epi32(value, center);  // column k, rows 4 * group .. + 3
    }
  }
  // Back to rows: r[2 * row + half] then holds columns 4 * half .. + 3 of one row.
  for (int group = 0; group < 2; ++group)
    for (int half = 0; half < 2; ++half)
      Transpose4(r[2 * (4 * half) + group], r[2 * (4 * half + 1) + group], r[2 * (4 * half + 2) + group],
                 r[2 * (4 * half + 3) + group]);
  const __m128i zero = _mm_setzero_si128();
  const __m128i maximum = _mm_set1_epi16(int16_t((1 << precision) - 1));
  for (int row = 0; row < 8; ++row) {
    // Column half h of this row: after the transposes it is r[2 * (4 * h + row % 4) + row / 4].
    const __m128i left = r[2 * (row & 3) + (row >> 2)], right = r[2 * (4 + (row & 3)) + (row >> 2)];
    const __m128i packed = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(left, right), zero), maximum);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + size_t(row) * stride), packed);
  }
  return true;
}
#endif

// The transform is linear: output k is the sum over inputs j of weight(k, j) x input j, the
// weights read off the factorisation with one input at a time. Summed so, in any order, modulo
// 2^32, an output equals the factorisation's own whenever it lies within 32 bits.
struct Weights {
  int32_t w[8][8] = {};
};
constexpr Weights ComputeWeights() {
  Weights weights;
  for (int j = 0; j < 8; ++j) {
    int64_t c[8] = {};
    c[j] = 1;
    const Outputs<int64_t> o = Transform<int64_t>(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    for (int k = 0; k < 8; ++k) weights.w[k][j] = int32_t(o.v[k]);
  }
  return weights;
}
constexpr Weights kWeights = ComputeWeights();

// The shape the narrow form relies on: outputs k and 7 - k share their even part and negate their
// odd one, outputs 0 and 3 (1 and 2) share the c0, c4 part and negate the c2, c6 one; every weight
// fits a 16-bit multiplier; and no output's absolute weights sum past 61222, so that inputs within
// 16 bits give results within 32 bits.
constexpr bool WeightsHaveTheirShape() {
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 8; ++j) {
      const int32_t mirrored = kWeights.w[7 - k][j];
      if (mirrored != (j % 2 == 0 ? kWeights.w[k][j] : -kWeights.w[k][j])) return false;
    }
  }
  for (int k = 0; k < 2; ++k) {
    const int32_t* a = kWeights.w[k];
    const int32_t* b = kWeights.w[3 - k];
    if (a[0] != b[0] || a[4] != b[4] || a[2] != -b[2] || a[6] != -b[6]) return false;
  }
  for (const auto& row : kWeights.w) {
    int64_t total = 0;
    for (const int32_t weight : row) {
      if (weight < -32768 || weight > 32767) return false;
      total += weight < 0 ? -weight : weight;
    }
    if (total > 61222) return false;
  }
  return true;
}
static_assert(WeightsHaveTheirShape());

#if defined(__SSE2__)
// A pair of weights for _mm_madd_epi16 over lanes interleaved as (a, b).
inline __m128i PairWeights(int32_t a, int32_t b) {
  return _mm_set1_epi32(int32_t(uint32_t(b) << 16 | (uint32_t(a) & 0xFFFF)));
}

// One 8-point pass over eight 16-bit lanes: input j in `in[j]`, output k in `low[k]` (lanes 0 to 3)
// and `high[k]` (lanes 4 to 7) as 32-bit sums before their descale. Without kHigh the lanes 4 to 7
// are known to be zero throughout and are left alone; without kInputs57 inputs 5 and 7 are known
// to be zero (their terms add nothing).
template <bool kHigh, bool kInputs57>
inline void NarrowPass(const __m128i* in, __m128i* low, __m128i* high) {
  const auto& w = kWeights.w;
  const __m128i t0w = PairWeights(w[0][0], w[0][4]), t1w = PairWeights(w[1][0], w[1][4]);
  const __m128i t3w = PairWeights(w[0][2], w[0][6]), t2w = PairWeights(w[1][2], w[1][6]);
  __m128i o13w[4], o57w[4];
  for (int k = 0; k < 4; ++k) {
    o13w[k] = PairWeights(w[k][1], w[k][3]);
    o57w[k] = PairWeights(w[k][5], w[k][7]);
  }
  for (int half = 0; half < (kHigh ? 2 : 1); ++half) {
    const auto unpack = [half](__m128i a, __m128i b) {
      return half == 0 ? _mm_unpacklo_epi16(a, b) : _mm_unpackhi_epi16(a, b);
    };
    const __m128i c04 = unpack(in[0], in[4]), c26 = unpack(in[2], in[6]);
    const __m128i c13 = unpack(in[1], in[3]);
    const __m128i c57 = kInputs57 ? unpack(in[5], in[7]) : _mm_setzero_si128();
    const __m128i t0 = _mm_madd_epi16(c04, t0w), t1 = _mm_madd_epi16(c04, t1w);
    const __m128i t2 = _mm_madd_epi16(c26, t2w), t3 = _mm_madd_epi16(c26, t3w);
    const __m128i even[4] = {_mm_add_epi32(t0, t3), _mm_add_epi32(t1, t2), _mm_sub_epi32(t1, t2),
                             _mm_sub_epi32(t0, t3)};
    __m128i* out = half == 0 ? low : high;
    for (int k = 0; k < 4; ++k) {
      __m128i odd = _mm_madd_epi16(c13, o13w[k]);
      if constexpr (kInputs57) odd = _mm_add_epi32(odd, _mm_madd_epi16(c57, o57w[k]));
      out[k] = _mm_add_epi32(even[k], odd);
      out[7 - k] = _mm_sub_epi32(even[k], odd);
    }
  }
}

inline void Transpose8x16(__m128i* v) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define JPEGDCT_AVX2 1
// The 16-bit form in 256-bit lanes, chosen at run time on processors that have AVX2 (x86-64 only:
// the 32-bit targets keep SSE2). The same sums as NarrowPass, both column halves at once: a lane
// of 32 bits is one column (pass 1) or one row (pass 2); the pairs of inputs a multiply-add takes
// are (0, 4), (1, 5), (2, 6) and (3, 7), whose sums modulo 2^32 equal those of any other order.
struct PassWeights {
  __m256i t0, t1, t2, t3;  // even part: (0, 4) for outputs 0 and 1, (2, 6) for outputs 1 and 0
  __m256i o15[4], o37[4];  // odd part of outputs 0 to 3
};

__attribute__((target("avx2"))) inline __m256i PairWeights256(int32_t a, int32_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(b) << 16 | (uint32_t(a) & 0xFFFF)));
}

__attribute__((target("avx2"))) inline void WidePass(const PassWeights& pw, __m256i c04, __m256i c15, __m256i c26,
                                                     __m256i c37, __m256i* out) {
  const __m256i t0 = _mm256_madd_epi16(c04, pw.t0), t1 = _mm256_madd_epi16(c04, pw.t1);
  const __m256i t2 = _mm256_madd_epi16(c26, pw.t2), t3 = _mm256_madd_epi16(c26, pw.t3);
  const __m256i even[4] = {_mm256_add_epi32(t0, t3), _mm256_add_epi32(t1, t2), _mm256_sub_epi32(t1, t2),
                           _mm256_sub_epi32(t0, t3)};
  for (int k = 0; k < 4; ++k) {
    const __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(c15, pw.o15[k]), _mm256_madd_epi16(c37, pw.o37[k]));
    out[k] = _mm256_add_epi32(even[k], odd);
    out[7 - k] = _mm256_sub_epi32(even[k], odd);
  }
}

__attribute__((target("avx2"))) bool NarrowAvx2(const int16_t* coefficients, const uint16_t* quantization,
                                                int precision, uint16_t* samples, size_t stride) {
  const auto& w = kWeights.w;
  PassWeights pw;
  pw.t0 = PairWeights256(w[0][0], w[0][4]);
  pw.t1 = PairWeights256(w[1][0], w[1][4]);
  pw.t3 = PairWeights256(w[0][2], w[0][6]);
  pw.t2 = PairWeights256(w[1][2], w[1][6]);
  for (int k = 0; k < 4; ++k) {
    pw.o15[k] = PairWeights256(w[k][1], w[k][5]);
    pw.o37[k] = PairWeights256(w[k][3], w[k][7]);
  }
  // Rows 2m and 2m + 1 in d[m], dequantized; they must fit 16 bits, the steps a signed multiplier.
  __m256i d[4];
  __m256i steps = _mm256_setzero_si256();
  __m256i fits = _mm256_set1_epi16(-1);
  for (int m = 0; m < 4; ++m) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * m));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantization + 16 * m));
    steps = _mm256_or_si256(steps, q);
    const __m256i low = _mm256_mullo_epi16(c, q), high = _mm256_mulhi_epi16(c, q);
    fits = _mm256_and_si256(fits, _mm256_cmpeq_epi16(high, _mm256_srai_epi16(low, 15)));
    d[m] = low;
  }
  if ((uint32_t(_mm256_movemask_epi8(steps)) & 0xAAAAAAAAu) != 0 || _mm256_movemask_epi8(fits) != -1) return false;

  // Pass 1 down the columns: input pairs of rows (j, j + 4), columns 0 to 3 in the low 128 bits
  // and 4 to 7 in the high ones; output k is row k of the intermediate block.
  const int pass1Bits = precision == 8 ? 2 : 1;
  __m256i o[8];
  {
    const __m256i lo04 = _mm256_unpacklo_epi16(d[0], d[2]), hi04 = _mm256_unpackhi_epi16(d[0], d[2]);
    const __m256i lo26 = _mm256_unpacklo_epi16(d[1], d[3]), hi26 = _mm256_unpackhi_epi16(d[1], d[3]);
    WidePass(pw, _mm256_permute2x128_si256(lo04, hi04, 0x20), _mm256_permute2x128_si256(lo04, hi04, 0x31),
             _mm256_permute2x128_si256(lo26, hi26, 0x20), _mm256_permute2x128_si256(lo26, hi26, 0x31), o);
  }
  const __m256i round1 = _mm256_set1_epi32(int32_t(1) << (kConstBits - pass1Bits - 1));
  const __m128i shift1 = _mm_cvtsi32_si128(kConstBits - pass1Bits);
  __m256i largest = _mm256_set1_epi32(INT32_MIN), smallest = _mm256_set1_epi32(INT32_MAX);
  for (int k = 0; k < 8; ++k) {
    o[k] = _mm256_sra_epi32(_mm256_add_epi32(o[k], round1), shift1);
    largest = _mm256_max_epi32(largest, o[k]);
    smallest = _mm256_min_epi32(smallest, o[k]);
  }
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(largest, _mm256_set1_epi32(32767)),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(-32768), smallest));
  if (!_mm256_testz_si256(outside, outside)) return false;
  // p[m]: rows 2m and 2m + 1, columns 0 to 3 of both in the low 128 bits, 4 to 7 in the high.
  __m256i u[4];
  {
    const __m256i p0 = _mm256_packs_epi32(o[0], o[1]), p1 = _mm256_packs_epi32(o[2], o[3]);
    const __m256i p2 = _mm256_packs_epi32(o[4], o[5]), p3 = _mm256_packs_epi32(o[6], o[7]);
    // Rows (0, 2) and (4, 6) interleaved, then (1, 3) and (5, 7), in each half of the columns.
    const __m256i t0 = _mm256_unpacklo_epi16(p0, p1), t1 = _mm256_unpackhi_epi16(p0, p1);
    const __m256i t2 = _mm256_unpacklo_epi16(p2, p3), t3 = _mm256_unpackhi_epi16(p2, p3);
    // Columns (0, 1), (2, 3) of rows 0, 2, 4, 6 low and (4, 5), (6, 7) high; then rows 1, 3, 5, 7.
    const __m256i v0 = _mm256_unpacklo_epi32(t0, t2), v1 = _mm256_unpackhi_epi32(t0, t2);
    const __m256i v2 = _mm256_unpacklo_epi32(t1, t3), v3 = _mm256_unpackhi_epi32(t1, t3);
    // u[m]: columns 2m' and 2m' + 1 (m' = 0, 1, 2, 3 for u[0], u[1], u[2], u[3]): four words of
    // each over rows 0, 2, 4, 6 in the low 128 bits, over rows 1, 3, 5, 7 in the high.
    u[0] = _mm256_permute2x128_si256(v0, v2, 0x20);  // columns 0, 1
    u[1] = _mm256_permute2x128_si256(v1, v3, 0x20);  // columns 2, 3
    u[2] = _mm256_permute2x128_si256(v0, v2, 0x31);  // columns 4, 5
    u[3] = _mm256_permute2x128_si256(v1, v3, 0x31);  // columns 6, 7
  }
  // Pass 2 along the rows: a 32-bit lane per row (0, 2, 4, 6 low, 1, 3, 5, 7 high), output k is
  // column k of the samples.
  WidePass(pw, _mm256_unpacklo_epi16(u[0], u[2]), _mm256_unpackhi_epi16(u[0], u[2]), _mm256_unpacklo_epi16(u[1], u[3]),
           _mm256_unpackhi_epi16(u[1], u[3]), o);
  const int shift = kConstBits + pass1Bits + 3;
  const __m256i round2 = _mm256_set1_epi32(int32_t(1) << (shift - 1));
  const __m128i shift2 = _mm_cvtsi32_si128(shift);
  const __m256i rangeMask = _mm256_set1_epi32((int32_t(4) << precision) - 1);
  const __m256i halfMinusOne = _mm256_set1_epi16(int16_t((int32_t(2) << precision) - 1));
  const __m256i wrap = _mm256_set1_epi16(int16_t(int32_t(4) << precision));
  const __m256i center = _mm256_set1_epi16(int16_t(int32_t(1) << (precision - 1)));
  const __m256i maximum = _mm256_set1_epi16(int16_t((1 << precision) - 1));
  const __m256i zero = _mm256_setzero_si256();
  __m256i q[4];
  for (int m = 0; m < 4; ++m) {
    const __m256i a = _mm256_and_si256(_mm256_sra_epi32(_mm256_add_epi32(o[2 * m], round2), shift2), rangeMask);
    const __m256i b = _mm256_and_si256(_mm256_sra_epi32(_mm256_add_epi32(o[2 * m + 1], round2), shift2), rangeMask);
    __m256i value = _mm256_packs_epi32(a, b);  // at most 4 x 4096 - 1: no saturation
    value = _mm256_sub_epi16(value, _mm256_and_si256(_mm256_cmpgt_epi16(value, halfMinusOne), wrap));
    value = _mm256_add_epi16(value, center);
    // Columns 2m and 2m + 1, rows 0, 2, 4, 6 low and 1, 3, 5, 7 high.
    q[m] = _mm256_min_epi16(_mm256_max_epi16(value, zero), maximum);
  }
  // Back to rows: columns (0, 2), (1, 3), (4, 6), (5, 7) interleaved, then four columns of two
  // rows, then whole rows in pairs.
  const __m256i s0 = _mm256_unpacklo_epi16(q[0], q[1]), s1 = _mm256_unpackhi_epi16(q[0], q[1]);
  const __m256i s2 = _mm256_unpacklo_epi16(q[2], q[3]), s3 = _mm256_unpackhi_epi16(q[2], q[3]);
  const __m256i m0 = _mm256_unpacklo_epi16(s0, s1), m1 = _mm256_unpackhi_epi16(s0, s1);
  const __m256i m2 = _mm256_unpacklo_epi16(s2, s3), m3 = _mm256_unpackhi_epi16(s2, s3);
  const __m256i rows[4] = {_mm256_unpacklo_epi64(m0, m2), _mm256_unpackhi_epi64(m0, m2), _mm256_unpacklo_epi64(m1, m3),
                           _mm256_unpackhi_epi64(m1, m3)};
  for (int m = 0; m < 4; ++m) {
    // rows[m] holds rows 2m (low) and 2m + 1 (high).
    const size_t row = size_t(2 * m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + row * stride), _mm256_castsi256_si128(rows[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + (row + 1) * stride), _mm256_extracti128_si256(rows[m], 1));
  }
  return true;
}

#endif

}  // namespace

bool InverseDctNarrowAvx2(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                          size_t stride) {
#if defined(JPEGDCT_AVX2)
  if (kProcessorHasAvx2) return NarrowAvx2(coefficients, quantization, precision, samples, stride);
#endif
  (void)coefficients;
  (void)quantization;
  (void)precision;
  (void)samples;
  (void)stride;
  return false;
}

bool NarrowAvx2Available() {
#if defined(JPEGDCT_AVX2)
  return kProcessorHasAvx2;
#else
  return false;
#endif
}

bool InverseDctNarrow(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                      size_t stride) {
#if defined(__SSE2__)
  // The dequantized coefficients must fit 16-bit lanes (and the steps a signed 16-bit multiplier).
  __m128i rows[8];
  __m128i steps = _mm_setzero_si128();
  __m128i fits = _mm_set1_epi16(-1);
  for (int row = 0; row < 8; ++row) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * row));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantization + 8 * row));
    steps = _mm_or_si128(steps, q);
    const __m128i low = _mm_mullo_epi16(c, q), high = _mm_mulhi_epi16(c, q);
    fits = _mm_and_si128(fits, _mm_cmpeq_epi16(high, _mm_srai_epi16(low, 15)));
    rows[row] = low;
  }
  if ((_mm_movemask_epi8(steps) & 0xAAAA) != 0 || _mm_movemask_epi8(fits) != 0xFFFF) return false;

  // Pass 1 down the columns (a lane each), its results kept to 16 bits: a block where one passes
  // them is left to the wider forms.
  // Blocks of low frequencies alone, common in smooth pictures and subsampled chrominance, skip
  // columns 4 to 7 where they are zero: the first pass's lanes 4 to 7 and the second pass's inputs
  // 5 and 7. (Skipping zero rows 5 and 7 as well measured no faster: the branch costs what it saves.)
  const __m128i zero = _mm_setzero_si128();
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(rows[0], rows[1]), _mm_or_si128(rows[2], rows[3])),
                                   _mm_or_si128(_mm_or_si128(rows[4], rows[5]), _mm_or_si128(rows[6], rows[7])));
  const bool right = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_unpackhi_epi64(any, any), zero)) != 0xFFFF;
  const int pass1Bits = precision == 8 ? 2 : 1;
  __m128i low[8], high[8];
  if (right) {
    NarrowPass<true, true>(rows, low, high);
  } else {
    for (__m128i& h : high) h = zero;
    NarrowPass<false, true>(rows, low, high);
  }
  const __m128i round1 = _mm_set1_epi32(int32_t(1) << (kConstBits - pass1Bits - 1));
  const __m128i shift1 = _mm_cvtsi32_si128(kConstBits - pass1Bits);
  const __m128i bias = _mm_set1_epi32(0x8000);
  __m128i outside = _mm_setzero_si128();
  __m128i pass1[8];
  for (int k = 0; k < 8; ++k) {
    const __m128i a = _mm_sra_epi32(_mm_add_epi32(low[k], round1), shift1);
    const __m128i b = _mm_sra_epi32(_mm_add_epi32(high[k], round1), shift1);
    outside = _mm_or_si128(
        outside, _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(a, bias), 16), _mm_srli_epi32(_mm_add_epi32(b, bias), 16)));
    pass1[k] = _mm_packs_epi32(a, b);  // row k of the intermediate block
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) != 0xFFFF) return false;

  // Pass 2 along the rows (a lane each), then the level shift and the range limit as the 64-bit
  // form does them: the low bits of the result read as a signed number, shifted and clamped.
  Transpose8x16(pass1);
  if (right) {
    NarrowPass<true, true>(pass1, low, high);
  } else {
    NarrowPass<true, false>(pass1, low, high);
  }
  const int shift = kConstBits + pass1Bits + 3;
  const __m128i round2 = _mm_set1_epi32(int32_t(1) << (shift - 1));
  const __m128i shift2 = _mm_cvtsi32_si128(shift);
  const __m128i rangeMask = _mm_set1_epi32((int32_t(4) << precision) - 1);
  const __m128i halfMinusOne = _mm_set1_epi16(int16_t((int32_t(2) << precision) - 1));
  const __m128i wrap = _mm_set1_epi16(int16_t(int32_t(4) << precision));
  const __m128i center = _mm_set1_epi16(int16_t(int32_t(1) << (precision - 1)));
  const __m128i maximum = _mm_set1_epi16(int16_t((1 << precision) - 1));
  __m128i columns[8];
  for (int k = 0; k < 8; ++k) {
    const __m128i a = _mm_and_si128(_mm_sra_epi32(_mm_add_epi32(low[k], round2), shift2), rangeMask);
    const __m128i b = _mm_and_si128(_mm_sra_epi32(_mm_add_epi32(high[k], round2), shift2), rangeMask);
    __m128i value = _mm_packs_epi32(a, b);  // at most 4 x 4096 - 1: no saturation
    value = _mm_sub_epi16(value, _mm_and_si128(_mm_cmpgt_epi16(value, halfMinusOne), wrap));
    value = _mm_add_epi16(value, center);
    columns[k] = _mm_min_epi16(_mm_max_epi16(value, zero), maximum);  // column k, a row per lane
  }
  Transpose8x16(columns);
  for (int row = 0; row < 8; ++row)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + size_t(row) * stride), columns[row]);
  return true;
#else
  (void)coefficients;
  (void)quantization;
  (void)precision;
  (void)samples;
  (void)stride;
  return false;
#endif
}

void InverseDct(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                size_t stride) {
#if defined(JPEGDCT_AVX2)
  if (kProcessorHasAvx2) {
    if (NarrowAvx2(coefficients, quantization, precision, samples, stride)) return;
  } else if (InverseDctNarrow(coefficients, quantization, precision, samples, stride)) {
    return;
  }
#else
  if (InverseDctNarrow(coefficients, quantization, precision, samples, stride)) return;
#endif
#if defined(__SSE2__)
  if (InverseDctVector(coefficients, quantization, precision, samples, stride)) return;
#endif
  InverseDctPortable(coefficients, quantization, precision, samples, stride);
}

void InverseDctPortable(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                        size_t stride) {
  // Pass 1 keeps this many fraction bits more for 8-bit samples than for 12-bit ones, so that the
  // intermediate values stay within 16 bits of headroom either way.
  const int pass1Bits = precision == 8 ? 2 : 1;
  int32_t workspace[64];
  int32_t dequantized[64];
  for (int k = 0; k < 64; ++k) dequantized[k] = int32_t(coefficients[k]) * int32_t(quantization[k]);
  for (int column = 0; column < 8; ++column) {
    const int16_t* in = coefficients + column;
    const int32_t* c = dequantized + column;
    int32_t* w = workspace + column;
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      // The full pass gives exactly this for a column holding only its DC term.
      const int32_t dc = int32_t(int64_t(c[0]) * (int64_t(1) << pass1Bits));
      for (int k = 0; k < 8; ++k) w[8 * k] = dc;
      continue;
    }
    const Outputs<int64_t> o = Transform<int64_t>(c[0], c[8], c[16], c[24], c[32], c[40], c[48], c[56]);
    for (int k = 0; k < 8; ++k) w[8 * k] = int32_t(Descale(o.v[k], kConstBits - pass1Bits));
  }
  // Pass 2 over the rows, then the level shift and the range limit: the result's low bits (two
  // above the sample precision) read as a signed number, shifted by half the range and clamped. A
  // damaged block far out of range so wraps rather than saturates, as it does in the IJG library.
  const int shift = kConstBits + pass1Bits + 3;
  const int32_t rangeMask = (int32_t(4) << precision) - 1;
  const int32_t half = int32_t(2) << precision;
  const int32_t center = int32_t(1) << (precision - 1);
  const int32_t maximum = (int32_t(1) << precision) - 1;
  auto limit = [&](int64_t descaled) {
    int32_t value = int32_t(descaled) & rangeMask;
    if (value >= half) value -= 2 * half;
    value += center;
    return uint16_t(value < 0 ? 0 : (value > maximum ? maximum : value));
  };
  for (int row = 0; row < 8; ++row) {
    const int32_t* w = workspace + 8 * row;
    uint16_t* out = samples + size_t(row) * stride;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      // The full pass gives exactly this for a row holding only its first term.
      const uint16_t value = limit(Descale(int64_t(w[0]), pass1Bits + 3));
      for (int k = 0; k < 8; ++k) out[k] = value;
      continue;
    }
    const Outputs<int64_t> o = Transform<int64_t>(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    for (int k = 0; k < 8; ++k) out[k] = limit(Descale(o.v[k], shift));
  }
}

void InverseDctDcOnly(int16_t dc, const uint16_t* quantization, int precision, uint16_t* samples, size_t stride) {
  // Pass 1 leaves dc x q x 2^pass1Bits in every row's first term and nothing else; pass 2 then
  // gives one value for the whole block.
  const int pass1Bits = precision == 8 ? 2 : 1;
  const int32_t first = int32_t(int64_t(int32_t(dc) * int32_t(quantization[0])) * (int64_t(1) << pass1Bits));
  const int32_t rangeMask = (int32_t(4) << precision) - 1;
  const int32_t half = int32_t(2) << precision;
  const int32_t maximum = (int32_t(1) << precision) - 1;
  int32_t value = int32_t(Descale(int64_t(first), pass1Bits + 3)) & rangeMask;
  if (value >= half) value -= 2 * half;
  value += int32_t(1) << (precision - 1);
  const uint16_t sample = uint16_t(value < 0 ? 0 : (value > maximum ? maximum : value));
#if defined(__SSE2__)
  const __m128i row8 = _mm_set1_epi16(int16_t(sample));
  for (int row = 0; row < 8; ++row) _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + size_t(row) * stride), row8);
#else
  for (int row = 0; row < 8; ++row)
    for (int k = 0; k < 8; ++k) samples[size_t(row) * stride + size_t(k)] = sample;
#endif
}

}  // namespace jpegdct
