#include "codecs/jpeg_dct/idct.h"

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
constexpr int64_t Descale(int64_t x, int n) { return (x + (int64_t(1) << (n - 1))) >> n; }

// One 8-point pass over in[0], in[step], ..., giving the eight outputs before the final descale.
struct Outputs {
  int64_t v[8];
};
inline Outputs Transform(int64_t c0, int64_t c1, int64_t c2, int64_t c3, int64_t c4, int64_t c5, int64_t c6,
                         int64_t c7) {
  // Even part: the rotation of c2 and c6, then c0 and c4.
  int64_t z1 = (c2 + c6) * k0_541196100;
  const int64_t t2 = z1 + c6 * -k1_847759065;
  const int64_t t3 = z1 + c2 * k0_765366865;
  const int64_t t0 = (c0 + c4) * (int64_t(1) << kConstBits);
  const int64_t t1 = (c0 - c4) * (int64_t(1) << kConstBits);
  const int64_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  // Odd part.
  int64_t o0 = c7, o1 = c5, o2 = c3, o3 = c1;
  z1 = o0 + o3;
  int64_t z2 = o1 + o2, z3 = o0 + o2, z4 = o1 + o3;
  const int64_t z5 = (z3 + z4) * k1_175875602;
  o0 *= k0_298631336;
  o1 *= k2_053119869;
  o2 *= k3_072711026;
  o3 *= k1_501321110;
  z1 *= -k0_899976223;
  z2 *= -k2_562915447;
  z3 = z3 * -k1_961570560 + z5;
  z4 = z4 * -k0_390180644 + z5;
  o0 += z1 + z3;
  o1 += z2 + z4;
  o2 += z2 + z3;
  o3 += z1 + z4;
  return {{e10 + o3, e11 + o2, e12 + o1, e13 + o0, e13 - o0, e12 - o1, e11 - o2, e10 - o3}};
}

}  // namespace

void InverseDct(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                size_t stride) {
  // Pass 1 keeps this many fraction bits more for 8-bit samples than for 12-bit ones, so that the
  // intermediate values stay within 16 bits of headroom either way.
  const int pass1Bits = precision == 8 ? 2 : 1;
  int32_t workspace[64];
  for (int column = 0; column < 8; ++column) {
    const int16_t* in = coefficients + column;
    const uint16_t* q = quantization + column;
    int64_t c[8];
    bool acZero = true;
    for (int k = 0; k < 8; ++k) {
      c[k] = int64_t(int32_t(in[8 * k]) * int32_t(q[8 * k]));
      if (k != 0 && in[8 * k] != 0) acZero = false;
    }
    if (acZero) {
      // The full pass gives exactly this for a column holding only its DC term.
      const int32_t dc = int32_t(c[0] * (int64_t(1) << pass1Bits));
      for (int k = 0; k < 8; ++k) workspace[8 * k + column] = dc;
      continue;
    }
    const Outputs o = Transform(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    for (int k = 0; k < 8; ++k) workspace[8 * k + column] = int32_t(Descale(o.v[k], kConstBits - pass1Bits));
  }
  // Pass 2 over the rows, then the level shift and the range limit: the result's low bits (two
  // above the sample precision) read as a signed number, shifted by half the range and clamped. A
  // damaged block far out of range so wraps rather than saturates, as it does in the IJG library.
  const int shift = kConstBits + pass1Bits + 3;
  const int32_t rangeMask = (int32_t(4) << precision) - 1;
  const int32_t half = int32_t(2) << precision;
  const int32_t center = int32_t(1) << (precision - 1);
  const int32_t maximum = (int32_t(1) << precision) - 1;
  for (int row = 0; row < 8; ++row) {
    const int32_t* w = workspace + 8 * row;
    const Outputs o = Transform(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    uint16_t* out = samples + size_t(row) * stride;
    for (int k = 0; k < 8; ++k) {
      int32_t value = int32_t(Descale(o.v[k], shift)) & rangeMask;
      if (value >= half) value -= 2 * half;
      value += center;
      out[k] = uint16_t(value < 0 ? 0 : (value > maximum ? maximum : value));
    }
  }
}

}  // namespace jpegdct
