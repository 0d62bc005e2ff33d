// ISO/IEC 15444-15 (ITU-T T.814) clause 7: HT cleanup, significance propagation and magnitude refinement.
#include "codecs/jpeg2000/ht_block_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include "codecs/jpeg2000/codestream.h"
#include "codecs/jpeg2000/forms.h"
#include "codecs/jpeg2000/ht_bit_readers.h"
#include "codecs/jpeg2000/reconstruction.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define JPEG2000_HT_AVX2 1
#include <immintrin.h>
#endif

namespace jpeg2000 {
namespace {

constexpr CxtVlcRow kCxtVlcRows[] = {
#include "codecs/jpeg2000/ht_cxtvlc_table.inc"
};

// A lookup entry: the matched row's fields, packed. Length 0 marks no row (never so in a complete table).
constexpr uint16_t Pack(const CxtVlcRow& r) {
  return uint16_t(r.length | r.uOff << 3 | r.rho << 4 | r.e1 << 8 | r.eK << 12);
}
constexpr uint32_t EntryLength(uint16_t e) { return e & 7u; }
constexpr uint32_t EntryUOff(uint16_t e) { return (e >> 3) & 1u; }
constexpr uint32_t EntryRho(uint16_t e) { return (e >> 4) & 15u; }
constexpr uint32_t EntryE1(uint16_t e) { return (e >> 8) & 15u; }
constexpr uint32_t EntryEk(uint16_t e) { return (e >> 12) & 15u; }

// T.814 Annex C: each (table, context) group of codewords is prefix-free and complete over seven bits, so
// every seven-bit pattern names exactly one row.
struct CxtVlcLookup {
  std::array<uint16_t, 2 * 8 * 128> entry{};
};

constexpr CxtVlcLookup BuildLookup() {
  CxtVlcLookup t{};
  for (const CxtVlcRow& r : kCxtVlcRows) {
    for (uint32_t v = r.codeword; v < 128; v += 1u << r.length)
      t.entry[(r.table * 8u + r.context) * 128u + v] = Pack(r);
  }
  return t;
}

constexpr CxtVlcLookup kLookup = BuildLookup();

// Every codeword tells top bits only of samples it makes significant, and its top-bit values only for those:
// the quad decoders count a sample's MagSgn bits as (bound - known) & significant.
constexpr bool KnownBitsWithinSignificance() {
  for (const CxtVlcRow& r : kCxtVlcRows) {
    if ((r.eK & ~r.rho) != 0 || (r.e1 & ~r.eK) != 0) return false;
  }
  return true;
}
static_assert(KnownBitsWithinSignificance());

// T.814 Table 2: the MEL run exponents of the 13 states.
constexpr uint8_t kMelExponent[13] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5};

// T.814 7.3.3: the MEL decoder, an adaptive run-length code read forward and most significant bit first. The
// last byte of its range has its low nibble forced to 1111 (it carries the suffix length); past the end,
// 1 bits.
class MelDecoder {
 public:
  MelDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Out of line: where the samples are dense, events are rare, and the MagSgn and VLC readers keep the
  // registers.
  [[gnu::noinline]] uint32_t Event() {
    if (run_ == 0 && !one_) {
      int32_t e = kMelExponent[state_];
      if (Bit()) {
        run_ = 1 << e;
        state_ = std::min(state_ + 1, 12);
      } else {
        int32_t r = 0;
        for (int32_t i = 0; i < e; ++i) r = (r << 1) | int32_t(Bit());
        run_ = r;
        one_ = true;
        state_ = std::max(state_ - 1, 0);
      }
    }
    if (run_ > 0) {
      --run_;
      return 0;
    }
    one_ = false;
    return 1;
  }

 private:
  uint32_t Bit() {
    if (bits_ == 0) {
      uint32_t b = 0xFF;
      if (pos_ < size_) {
        b = data_[pos_];
        if (pos_ + 1 == size_) b |= 0x0F;
        ++pos_;
      }
      bits_ = stuffed_ ? 7 : 8;
      byte_ = stuffed_ ? (b & 0x7F) : b;
      stuffed_ = b == 0xFF;
    }
    --bits_;
    return (byte_ >> bits_) & 1;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t byte_ = 0;
  int32_t bits_ = 0;
  bool stuffed_ = false;
  int32_t state_ = 0;
  int32_t run_ = 0;
  bool one_ = false;
};

// T.814 7.3.6: the U-VLC prefix (1, 01, 001, 000 read first to last) gives u_pfx and the suffix length.
struct UPrefix {
  uint8_t value;
  uint8_t length;
  uint8_t suffixBits;
};
constexpr UPrefix kUPrefix[8] = {{5, 3, 5}, {1, 1, 0}, {2, 2, 0}, {1, 1, 0},
                                 {3, 3, 1}, {1, 1, 0}, {2, 2, 0}, {1, 1, 0}};

[[gnu::always_inline]] inline const UPrefix& TakePrefix(BackwardBits& vlc) {
  const UPrefix& pfx = kUPrefix[vlc.Peek7() & 7];
  vlc.Skip(pfx.length);
  return pfx;
}

// u = u_pfx + u_sfx, and beyond 32 the four extension bits (needed only past 32 magnitude bit-planes).
[[gnu::always_inline]] inline uint32_t TakeExtension(BackwardBits& vlc, uint32_t u) {
  return u > 32 ? u + 4 * vlc.Take(4) : u;
}

struct InitialPair {
  BackwardBits vlc;
  uint32_t uA, uB;
};

// A pair of the first quad row with both u_off set: a MEL event first, 1 saying both residuals are above 2; 0 with
// a first prefix of 3 or more sends the second residual (1 or 2) as one bit in its prefix's place. Out of line,
// the reader passed and returned by value, so that the caller keeps its own in registers.
[[gnu::noinline]] InitialPair DecodeInitialPairResiduals(BackwardBits vlc, MelDecoder& mel) {
  if (mel.Event()) {
    const UPrefix& pa = TakePrefix(vlc);
    const UPrefix& pb = TakePrefix(vlc);
    uint32_t uA = pa.value + vlc.Take(pa.suffixBits);
    uint32_t uB = pb.value + vlc.Take(pb.suffixBits);
    uA = TakeExtension(vlc, uA) + 2;
    uB = TakeExtension(vlc, uB) + 2;
    return {vlc, uA, uB};
  }
  const UPrefix& pa = TakePrefix(vlc);
  if (pa.value >= 3) {
    const uint32_t uB = 1 + vlc.Take(1);
    const uint32_t uA = TakeExtension(vlc, pa.value + vlc.Take(pa.suffixBits));
    return {vlc, uA, uB};
  }
  const UPrefix& pb = TakePrefix(vlc);
  uint32_t uA = pa.value + vlc.Take(pa.suffixBits);
  uint32_t uB = pb.value + vlc.Take(pb.suffixBits);
  uA = TakeExtension(vlc, uA);
  uB = TakeExtension(vlc, uB);
  return {vlc, uA, uB};
}

// The prefixes of a quad pair's residuals (T.814 7.3.6) from the next six bits of the VLC stream, for each
// combination of u_off: their bits together, each one's value and suffix length. Packed: bits 0-3 the prefixes'
// length, 4-7 and 8-11 the suffix lengths of the first and second quad, 12-15 and 16-19 their prefix values.
constexpr std::array<uint32_t, 256> BuildPairPrefixes() {
  std::array<uint32_t, 256> t{};
  for (uint32_t offs = 0; offs < 4; ++offs) {
    for (uint32_t bits = 0; bits < 64; ++bits) {
      uint32_t at = 0, value[2] = {0, 0}, suffix[2] = {0, 0};
      for (uint32_t n = 0; n < 2; ++n) {
        if (!((offs >> n) & 1)) continue;
        const UPrefix& pfx = kUPrefix[(bits >> at) & 7];
        value[n] = pfx.value;
        suffix[n] = pfx.suffixBits;
        at += pfx.length;
      }
      t[offs * 64 + bits] = at | suffix[0] << 4 | suffix[1] << 8 | value[0] << 12 | value[1] << 16;
    }
  }
  return t;
}
constexpr std::array<uint32_t, 256> kPairPrefixes = BuildPairPrefixes();

// The residuals u_q of a quad pair (T.814 7.3.6): all prefixes, then all suffixes, then all extensions. Without
// branches on u_off, which the significance patterns would mispredict: one look at 16 bits takes both prefixes
// and suffixes.
[[gnu::always_inline]] inline void DecodePairResiduals(BackwardBits& vlc, MelDecoder& mel, bool initial, uint32_t offA,
                                                       uint32_t offB, uint32_t& uA, uint32_t& uB) {
  if (initial && offA && offB) {
    const InitialPair pair = DecodeInitialPairResiduals(vlc, mel);
    vlc = pair.vlc;
    uA = pair.uA;
    uB = pair.uB;
    return;
  }
  uint64_t w = vlc.Bits();
  const uint32_t e = kPairPrefixes[(offA | offB << 1) << 6 | uint32_t(w & 63)];
  const uint32_t prefixBits = e & 15, suffixA = (e >> 4) & 15, suffixB = (e >> 8) & 15;
  w >>= prefixBits;
  uA = ((e >> 12) & 15) + uint32_t(w & ((1u << suffixA) - 1));
  w >>= suffixA;
  uB = ((e >> 16) & 15) + uint32_t(w & ((1u << suffixB) - 1));
  vlc.Skip(int32_t(prefixBits + suffixA + suffixB));
  if (uA > 32 || uB > 32) [[unlikely]] {
    uA = TakeExtension(vlc, uA);
    uB = TakeExtension(vlc, uB);
  }
}

// Where the cleanup pass puts its samples: rows `pitch` apart, samples of a row `step` apart. A sample's value
// comes from v, its MagSgn bits with the known top bit (bit 0 the sign, the rest mu - 1), and p.
template <typename T>
struct SinkRows {
  using Sample = T;
  T* base;
  ptrdiff_t pitch;
  ptrdiff_t step;
  T* Row(int32_t y) const { return base + ptrdiff_t(y) * pitch; }
};

// The values with one fractional bit of DecodeHtSet: |value| = (2 mu + 1) 2^p.
struct ValueSink : SinkRows<int32_t> {
  // mu = (v >> 1) + 1, so 2 mu + 1 is (v & ~1) + 3.
  static Sample Convert(uint32_t v, uint32_t significant, int32_t p) {
    const uint32_t magnitude = ((v & ~1u) + 3) << p;
    const uint32_t negative = (0u - (v & 1)) & significant;
    return int32_t(((magnitude & significant) ^ negative) - negative);
  }
};

// A reversible component's integers (E.1 with the fractional bit dropped towards zero), straight into its plane.
struct IntegerSink : SinkRows<int32_t> {
  static Sample Convert(uint32_t v, uint32_t significant, int32_t p) {
    const uint32_t magnitude = (((v & ~1u) + 3) << p) >> 1;
    const uint32_t negative = (0u - (v & 1)) & significant;
    return int32_t(((magnitude & significant) ^ negative) - negative);
  }
};

// The same where the cleanup pass ends at bit-plane 0, as in every lossless code-block: the integer is mu. An
// insignificant sample has v = 0, so its sign mask is 0 without the significance mask.
struct IntegerSinkPlane0 : SinkRows<int32_t> {
  static Sample Convert(uint32_t v, uint32_t significant, int32_t) {
    const uint32_t magnitude = ((v >> 1) + 1) & significant;
    const uint32_t negative = 0u - (v & 1);
    return int32_t((magnitude ^ negative) - negative);
  }
};

// An irreversible component's floats (E.1: the value times half the band's step size), straight into its plane.
struct FloatSink : SinkRows<float> {
  float half;
  Sample Convert(uint32_t v, uint32_t significant, int32_t p) const {
    return float(ValueSink::Convert(v, significant, p)) * half;
  }
};

#if defined(JPEG2000_HT_AVX2)
// The four samples of a quad at once (n = 0 top left, 1 bottom left, 2, 3 in 32-bit lanes): each sink's
// Convert on every lane, the result's bits as the lanes.
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline __m128i ValueLanes(__m128i v, __m128i significant, int32_t p) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i magnitude =
      _mm_sll_epi32(_mm_add_epi32(_mm_andnot_si128(one, v), _mm_set1_epi32(3)), _mm_cvtsi32_si128(p));
  const __m128i negative = _mm_and_si128(_mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(v, one)), significant);
  return _mm_sub_epi32(_mm_xor_si128(_mm_and_si128(magnitude, significant), negative), negative);
}

[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline __m128i Lanes(const ValueSink&, __m128i v, __m128i significant,
                                                             int32_t p) {
  return ValueLanes(v, significant, p);
}

[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline __m128i Lanes(const IntegerSink&, __m128i v, __m128i significant,
                                                             int32_t p) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i magnitude = _mm_srli_epi32(
      _mm_sll_epi32(_mm_add_epi32(_mm_andnot_si128(one, v), _mm_set1_epi32(3)), _mm_cvtsi32_si128(p)), 1);
  const __m128i negative = _mm_and_si128(_mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(v, one)), significant);
  return _mm_sub_epi32(_mm_xor_si128(_mm_and_si128(magnitude, significant), negative), negative);
}

[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline __m128i Lanes(const IntegerSinkPlane0&, __m128i v, __m128i significant,
                                                             int32_t) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i magnitude = _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(v, 1), one), significant);
  const __m128i negative = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(v, one));
  return _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);
}

[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline __m128i Lanes(const FloatSink& sink, __m128i v, __m128i significant,
                                                             int32_t p) {
  // The same product as float(value) * half, lane by lane.
  const __m128 value = _mm_cvtepi32_ps(ValueLanes(v, significant, p));
  return _mm_castps_si128(_mm_mul_ps(value, _mm_set1_ps(sink.half)));
}

// Per significance pattern (or known-bit pattern), lane n all ones where bit n is set; and lane n 1 there.
struct QuadLaneTables {
  alignas(32) uint64_t wideMask[16][4];
  alignas(16) uint32_t mask[16][4];
  alignas(32) uint64_t wideBit[16][4];
};

constexpr QuadLaneTables BuildQuadLaneTables() {
  QuadLaneTables t{};
  for (uint32_t pattern = 0; pattern < 16; ++pattern) {
    for (uint32_t n = 0; n < 4; ++n) {
      const uint32_t bit = (pattern >> n) & 1;
      t.wideMask[pattern][n] = bit ? ~uint64_t(0) : 0;
      t.mask[pattern][n] = bit ? ~0u : 0u;
      t.wideBit[pattern][n] = bit;
    }
  }
  return t;
}

constexpr QuadLaneTables kQuadLanes = BuildQuadLaneTables();
#endif

// The MagSgn bits of sample n of a quad inside the block (n = 0 top left, 1 bottom left, 2, 3): none when it
// is not significant, one fewer when the codeword told its top bit.
template <int32_t kN>
inline int32_t QuadSampleBits(uint32_t rho, uint32_t ek, uint32_t bound) {
  const uint32_t significant = 0u - ((rho >> kN) & 1);  // all ones or zero
  return int32_t((bound - ((ek >> kN) & 1)) & significant);
}

// Sample n's v from its `m` MagSgn bits `raw` and the codeword's known top bit.
template <int32_t kN>
inline uint32_t QuadSampleV(uint32_t raw, int32_t m, uint32_t ek, uint32_t e1) {
  const uint32_t known = (ek >> kN) & 1;
  return raw | (((e1 >> kN) & known) << m);
}

template <int32_t kN>
inline uint32_t SignificantMask(uint32_t rho) {
  return 0u - ((rho >> kN) & 1);
}

// The exponent a sample of the quad's bottom row leaves for the next quad row: 0 when it is not significant.
inline uint8_t ExponentOf(uint32_t v, uint32_t significant) {
  return uint8_t(uint32_t(std::bit_width(v | 1)) & significant);
}

inline uint32_t LowBits(uint64_t w, int32_t at, int32_t n) { return uint32_t((w >> at) & ((uint64_t(1) << n) - 1)); }

// A quad wholly inside the block: its four samples in a fixed order without branches, each insignificant one
// reading no bits and storing a 0. Where the four fit in one refill of the bit buffer, they are taken at their
// offsets in it rather than one after the other.
template <typename Sink>
[[gnu::always_inline]] inline void DecodeQuadMagSgn(ForwardBits& magSgn, const Sink& sink, uint32_t rho, uint32_t ek,
                                                    uint32_t e1, uint32_t bound, int32_t p, typename Sink::Sample* row0,
                                                    typename Sink::Sample* row1, uint8_t* next) {
  const int32_t m0 = QuadSampleBits<0>(rho, ek, bound), m1 = QuadSampleBits<1>(rho, ek, bound);
  const int32_t m2 = QuadSampleBits<2>(rho, ek, bound), m3 = QuadSampleBits<3>(rho, ek, bound);
  uint32_t raw0, raw1, raw2, raw3;
  const int32_t total = m0 + m1 + m2 + m3;
  if (total <= 56) {
    const uint64_t w = magSgn.Window(total);
    raw0 = LowBits(w, 0, m0);
    raw1 = LowBits(w, m0, m1);
    raw2 = LowBits(w, m0 + m1, m2);
    raw3 = LowBits(w, m0 + m1 + m2, m3);
    magSgn.Skip(total);
  } else if (bound <= 28) {
    // Two samples at a time always fit.
    uint64_t w = magSgn.Window(m0 + m1);
    raw0 = LowBits(w, 0, m0);
    raw1 = LowBits(w, m0, m1);
    magSgn.Skip(m0 + m1);
    w = magSgn.Window(m2 + m3);
    raw2 = LowBits(w, 0, m2);
    raw3 = LowBits(w, m2, m3);
    magSgn.Skip(m2 + m3);
  } else {
    raw0 = magSgn.Take(m0);
    raw1 = magSgn.Take(m1);
    raw2 = magSgn.Take(m2);
    raw3 = magSgn.Take(m3);
  }
  const uint32_t v0 = QuadSampleV<0>(raw0, m0, ek, e1), v1 = QuadSampleV<1>(raw1, m1, ek, e1);
  const uint32_t v2 = QuadSampleV<2>(raw2, m2, ek, e1), v3 = QuadSampleV<3>(raw3, m3, ek, e1);
  const uint32_t s0 = SignificantMask<0>(rho), s1 = SignificantMask<1>(rho);
  const uint32_t s2 = SignificantMask<2>(rho), s3 = SignificantMask<3>(rho);
  const ptrdiff_t step = sink.step;
  row0[0] = sink.Convert(v0, s0, p);
  row1[0] = sink.Convert(v1, s1, p);
  row0[step] = sink.Convert(v2, s2, p);
  row1[step] = sink.Convert(v3, s3, p);
  next[0] = ExponentOf(v1, s1);
  next[1] = ExponentOf(v3, s3);
}

#if defined(JPEG2000_HT_AVX2)
// DecodeQuadMagSgn for exponent bounds up to 28 in 64-bit lanes: the bits of samples 0 and 1 come from one
// window of the MagSgn stream, those of 2 and 3 from the next, and each lane cuts its sample's bits out of its
// window with per-lane shifts. Not marked always_inline: it is inlined where its caller has its target.
template <typename Sink>
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline void DecodeQuadMagSgnAvx2(ForwardBits& magSgn, const Sink& sink,
                                                                         uint32_t rho, uint32_t ek, uint32_t e1,
                                                                         uint32_t bound, int32_t p,
                                                                         typename Sink::Sample* row0,
                                                                         typename Sink::Sample* row1, uint8_t* next) {
  const __m256i wideSignificant = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kQuadLanes.wideMask[rho]));
  const __m256i known = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kQuadLanes.wideBit[ek]));
  const __m256i m = _mm256_and_si256(_mm256_sub_epi64(_mm256_set1_epi64x(int64_t(bound)), known), wideSignificant);
  const int32_t m01 = int32_t(bound * uint32_t(std::popcount(rho & 3)) - uint32_t(std::popcount(ek & 3)));
  const int32_t m23 = int32_t(bound * uint32_t(std::popcount(rho >> 2)) - uint32_t(std::popcount(ek >> 2)));
  const uint64_t w01 = magSgn.Window(m01);
  magSgn.Skip(m01);
  const uint64_t w23 = magSgn.Window(m23);
  magSgn.Skip(m23);
  const __m256i words =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi64x(int64_t(w01))), _mm_set1_epi64x(int64_t(w23)), 1);
  // Lane n's bits start at 0, m0, 0, m2 of its window; shifted up to the top and back down, a lane of m = 0
  // (shift counts of 64) gives 0.
  const __m256i offset = _mm256_slli_si256(m, 8);
  const __m256i top = _mm256_set1_epi64x(64);
  const __m256i raw = _mm256_srlv_epi64(_mm256_sllv_epi64(words, _mm256_sub_epi64(_mm256_sub_epi64(top, offset), m)),
                                        _mm256_sub_epi64(top, m));
  const __m256i knownBit = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kQuadLanes.wideBit[e1 & ek]));
  const __m256i wide = _mm256_or_si256(raw, _mm256_sllv_epi64(knownBit, m));
  // The low halves of the four lanes: v of samples 0 to 3, below 2^31.
  const __m128i v =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(wide, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  const __m128i significant = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kQuadLanes.mask[rho]));
  const __m128i samples = Lanes(sink, v, significant, p);
  const __m128i exponentBits = _mm_and_si128(_mm_or_si128(v, _mm_set1_epi32(1)), significant);
  const ptrdiff_t step = sink.step;
  using Sample = typename Sink::Sample;
  row0[0] = std::bit_cast<Sample>(_mm_cvtsi128_si32(samples));
  row1[0] = std::bit_cast<Sample>(_mm_extract_epi32(samples, 1));
  row0[step] = std::bit_cast<Sample>(_mm_extract_epi32(samples, 2));
  row1[step] = std::bit_cast<Sample>(_mm_extract_epi32(samples, 3));
  next[0] = uint8_t(std::bit_width(uint32_t(_mm_extract_epi32(exponentBits, 1))));
  next[1] = uint8_t(std::bit_width(uint32_t(_mm_extract_epi32(exponentBits, 3))));
}
#endif

// A quad with samples outside the block: its significant samples in the order n = 0 (top left), 1 (bottom
// left), 2, 3, the known top bit above the m bits read. Out of line, the reader passed and returned by value, so
// that the caller keeps its own in registers.
template <typename Sink>
[[gnu::noinline]] ForwardBits DecodeEdgeQuadMagSgn(ForwardBits magSgn, const Sink& sink, uint32_t rho, uint32_t ek,
                                                   uint32_t e1, uint32_t bound, int32_t p, typename Sink::Sample* at0,
                                                   typename Sink::Sample* at1, uint8_t* next) {
  next[0] = 0;
  next[1] = 0;
  typename Sink::Sample* const column[2] = {at0, at1};
  for (uint32_t todo = rho; todo != 0; todo &= todo - 1) {
    const int32_t n = std::countr_zero(todo);
    const uint32_t known = (ek >> n) & 1;
    const int32_t m = int32_t(bound - known);
    const uint32_t v = magSgn.Take(m) | (((e1 >> n) & known) << m);
    column[n & 1][(n >> 1) * sink.step] = sink.Convert(v, ~0u, p);
    if (n & 1) next[n >> 1] = ExponentOf(v, ~0u);
  }
  return magSgn;
}

struct CleanupContext {
  int32_t w, h, qw, qh;
  int32_t p;
  uint32_t maxExponent;  // Z' + 2: no quad's U_q may pass it
};

// The CxtVLC entry of quad k of a quad row (T.814 7.3.5), with the MEL event that stands in for it where the
// context is 0.
[[gnu::always_inline]] inline uint16_t DecodeQuadVlc(BackwardBits& vlc, MelDecoder& mel, const uint16_t* table,
                                                     bool initial, const uint8_t* above, int32_t x0, uint32_t rhoLeft) {
  uint32_t context;
  if (initial) {
    context = ((rhoLeft | rhoLeft >> 1) & 1) | ((rhoLeft >> 1) & 6);
  } else {
    context = uint32_t((above[x0 - 1] | above[x0]) != 0) | uint32_t((rhoLeft >> 2 | rhoLeft >> 3) & 1) << 1 |
              uint32_t((above[x0 + 1] | above[x0 + 2]) != 0) << 2;
  }
  uint16_t e = 0;
  if (context != 0 || mel.Event()) {
    e = table[context * 128 + (vlc.Bits() & 0x7F)];
    vlc.Skip(int32_t(EntryLength(e)));
  }
  return e;
}

// The MagSgn part of quad k (T.814 7.3.7, 7.3.8): its exponent bound U_q, then its samples. `next` gets the
// exponents of its bottom row.
template <typename Sink, bool kAvx2, bool kInside>
[[gnu::always_inline]] inline HtBlockResult DecodeQuadSamples(ForwardBits& magSgn, const Sink& sink,
                                                              const CleanupContext& c, bool lastRowInside,
                                                              const uint8_t* above, uint8_t* next, int32_t x0,
                                                              uint16_t e, uint32_t u, typename Sink::Sample* row0,
                                                              typename Sink::Sample* row1) {
  const uint32_t rho = EntryRho(e);
  if (rho == 0) {
    next[x0] = 0;
    next[x0 + 1] = 0;
    return HtBlockResult::ok;
  }
  // Edge quads: samples outside the block are never significant.
  uint32_t outside = 0;
  if constexpr (!kInside) {
    if (x0 + 1 >= c.w) outside |= 0xC;
    if (!lastRowInside) outside |= 0xA;
    if (rho & outside) return HtBlockResult::significanceOutsideBlock;
  }
  // kappa_q = max(1, gamma_q (E_max - 1)), gamma_q saying two or more significant samples (the patterns 3, 5, 6,
  // 7, 9 to 15); without branches, which these patterns would mispredict. In the first quad row every exponent
  // above is 0, so kappa_q is 1 there.
  const uint32_t emax = std::max(std::max(above[x0 - 1], above[x0]), std::max(above[x0 + 1], above[x0 + 2]));
  const uint32_t gamma = 0u - ((0xFEE8u >> rho) & 1);
  const uint32_t kappa = 1 + ((std::max(emax, 2u) - 2) & gamma);
  const uint32_t bound = kappa + u;
  if (bound > c.maxExponent) return HtBlockResult::exponentBoundExceeded;
  const uint32_t ek = EntryEk(e), e1 = EntryE1(e);
  const ptrdiff_t step = sink.step;
  typename Sink::Sample* at0 = row0 + ptrdiff_t(x0) * step;
  typename Sink::Sample* at1 = row1 + ptrdiff_t(x0) * step;
  if (outside == 0) {
#if defined(JPEG2000_HT_AVX2)
    if constexpr (kAvx2) {
      if (bound <= 28) {
        DecodeQuadMagSgnAvx2(magSgn, sink, rho, ek, e1, bound, c.p, at0, at1, next + x0);
        return HtBlockResult::ok;
      }
    }
#endif
    DecodeQuadMagSgn(magSgn, sink, rho, ek, e1, bound, c.p, at0, at1, next + x0);
    return HtBlockResult::ok;
  }
  magSgn = DecodeEdgeQuadMagSgn(magSgn, sink, rho, ek, e1, bound, c.p, at0, at1, next + x0);
  return HtBlockResult::ok;
}

// Quads q and q + 1 of a quad row (the second where `pair`): their CxtVLC codewords (or MEL events), their
// residuals u_q, then the MagSgn bits of each. Where kInside, both lie wholly inside the block.
template <typename Sink, bool kAvx2, bool kInside>
[[gnu::always_inline]] inline HtBlockResult DecodePair(BackwardBits& vlc, MelDecoder& mel, ForwardBits& magSgn,
                                                       const Sink& sink, const CleanupContext& c,
                                                       const uint16_t* table, bool initial, bool pair,
                                                       bool lastRowInside, const uint8_t* above, uint8_t* next,
                                                       int32_t q, uint32_t& rhoLeft, typename Sink::Sample* row0,
                                                       typename Sink::Sample* row1) {
  // Two codewords of at most seven bits and the residuals' prefixes and suffixes, at most 16.
  vlc.Ensure(30);
  const uint16_t eA = DecodeQuadVlc(vlc, mel, table, initial, above, 2 * q, rhoLeft);
  uint16_t eB = 0;
  if (pair) eB = DecodeQuadVlc(vlc, mel, table, initial, above, 2 * q + 2, EntryRho(eA));
  rhoLeft = pair ? EntryRho(eB) : EntryRho(eA);
  uint32_t uA = 0, uB = 0;
  DecodePairResiduals(vlc, mel, initial && pair, EntryUOff(eA), pair ? EntryUOff(eB) : 0, uA, uB);
  // A residual that passes every bound is refused by the bound check.
  HtBlockResult result = DecodeQuadSamples<Sink, kAvx2, kInside>(magSgn, sink, c, lastRowInside, above, next, 2 * q,
                                                                 eA, uA, row0, row1);
  if (result != HtBlockResult::ok || !pair) return result;
  return DecodeQuadSamples<Sink, kAvx2, kInside>(magSgn, sink, c, lastRowInside, above, next, 2 * q + 2, eB, uB,
                                                 row0, row1);
}

// T.814 7.3: the cleanup pass, quad pair by quad pair: the pair's CxtVLC codewords (or MEL events), its
// residuals u_q, then the MagSgn bits of its two quads. The three streams are independent of one another, so
// this is the order of each of them.
template <typename Sink, bool kAvx2>
[[gnu::always_inline]] inline HtBlockResult DecodeCleanupIn(HtBlockState& state, std::span<const uint8_t> bytes,
                                                            const CleanupContext& c, const Sink& sink) {
  const size_t length = bytes.size();
  if (length < 2) return HtBlockResult::cleanupTooShort;
  const uint8_t* b = bytes.data();
  // T.814 7.1: the last 12 bits give Scup, the bytes the MEL and VLC streams share at the segment's end.
  const size_t scup = size_t(b[length - 1]) * 16 + (b[length - 2] & 0x0F);
  if (scup < 2 || scup > length || scup > 4079) return HtBlockResult::suffixLengthInvalid;
  const size_t pcup = length - scup;
  ForwardBits magSgn(b, pcup, 0xFF);
  MelDecoder mel(b + pcup, scup - 1);
  // The VLC stream runs backward from the high nibble of the second-last byte, whose low nibble is taken as
  // 1111 for the stuffing rule.
  const uint32_t first = uint32_t(b[length - 2]) | 0x0F;
  BackwardBits vlc(b + pcup, scup - 2, first);
  if ((first & 0x70) == 0x70) {
    vlc.Preload((first >> 4) & 7, 3);
  } else {
    vlc.Preload(first >> 4, 4);
  }

  const int32_t qw = c.qw;
  // Exponents of the row above each quad row, columns -1 .. w + 2; significance follows from exponent > 0.
  // Each quad row writes columns 0 .. 2 qw - 1 of the next; the borders stay 0.
  state.above.assign(size_t(c.w) + 4, 0);
  state.below.assign(size_t(c.w) + 4, 0);

  for (int32_t r = 0; r < c.qh; ++r) {
    const bool initial = r == 0;
    const uint16_t* table = kLookup.entry.data() + (initial ? 0 : 8 * 128);
    const uint8_t* above = state.above.data() + 1;  // above[x] for column x
    uint8_t* next = state.below.data() + 1;
    const int32_t y0 = 2 * r;
    const bool lastRowInside = y0 + 1 < c.h;
    typename Sink::Sample* row0 = sink.Row(y0);
    typename Sink::Sample* row1 = lastRowInside ? sink.Row(y0 + 1) : row0;  // nothing is stored there then
    uint32_t rhoLeft = 0;
    // The pairs whose quads lie wholly inside the block (all but the last one or two of a row, in every quad
    // row but a last one of one sample row), then the others.
    const int32_t insidePairs = lastRowInside ? c.w / 4 : 0;
    int32_t q = 0;
    for (; q < 2 * insidePairs; q += 2) {
      const HtBlockResult result = DecodePair<Sink, kAvx2, true>(vlc, mel, magSgn, sink, c, table, initial, true,
                                                                 true, above, next, q, rhoLeft, row0, row1);
      if (result != HtBlockResult::ok) return result;
    }
    for (; q < qw; q += 2) {
      const HtBlockResult result = DecodePair<Sink, kAvx2, false>(vlc, mel, magSgn, sink, c, table, initial,
                                                                  q + 1 < qw, lastRowInside, above, next, q,
                                                                  rhoLeft, row0, row1);
      if (result != HtBlockResult::ok) return result;
    }
    state.above.swap(state.below);
  }
  return HtBlockResult::ok;
}

template <typename Sink>
HtBlockResult DecodeCleanupPortable(HtBlockState& state, std::span<const uint8_t> bytes, const CleanupContext& c,
                                    const Sink& sink) {
  return DecodeCleanupIn<Sink, false>(state, bytes, c, sink);
}

#if defined(JPEG2000_HT_AVX2)
template <typename Sink>
[[gnu::target("avx2,bmi,bmi2,popcnt")]] HtBlockResult DecodeCleanupAvx2(HtBlockState& state,
                                                                        std::span<const uint8_t> bytes,
                                                                        const CleanupContext& c, const Sink& sink) {
  return DecodeCleanupIn<Sink, true>(state, bytes, c, sink);
}
#endif

template <typename Sink>
HtBlockResult DecodeCleanup(HtBlockState& state, std::span<const uint8_t> bytes, const CleanupContext& c,
                            const Sink& sink) {
#if defined(JPEG2000_HT_AVX2)
  if (UseAvx2()) return DecodeCleanupAvx2(state, bytes, c, sink);
#endif
  return DecodeCleanupPortable(state, bytes, c, sink);
}

constexpr uint8_t kSignificant = 1;        // after the cleanup pass
constexpr uint8_t kBecameSignificant = 2;  // in the significance propagation pass

// T.814 7.4: significance propagation of bit-plane p - 1 over stripes of four rows, four columns at a time.
void SignificancePropagation(HtBlockState& state, std::span<const uint8_t> bytes, int32_t w, int32_t h, int32_t p,
                             bool causal, int32_t* out) {
  ForwardBits bits(bytes.data(), bytes.size(), 0);
  const size_t stride = size_t(w) + 2;
  uint8_t* flags = state.flags.data() + stride + 1;  // flags[y * stride + x], with a border of one
  const int32_t value = 3 << (p - 1);
  for (int32_t y0 = 0; y0 < h; y0 += 4) {
    const int32_t rows = std::min(4, h - y0);
    for (int32_t g = 0; g < w; g += 4) {
      const int32_t columns = std::min(4, w - g);
      int32_t became[16];
      int32_t count = 0;
      for (int32_t x = g; x < g + columns; ++x) {
        for (int32_t y = y0; y < y0 + rows; ++y) {
          uint8_t* f = flags + ptrdiff_t(y) * ptrdiff_t(stride) + x;
          if (*f & kSignificant) continue;
          uint32_t around = f[-1] | f[1];
          const uint8_t* up = f - stride;
          around |= up[-1] | up[0] | up[1];
          // In vertically causal mode the row below the stripe does not count.
          if (!(causal && y == y0 + 3)) {
            const uint8_t* down = f + stride;
            around |= down[-1] | down[0] | down[1];
          }
          if (around == 0 || !bits.Take(1)) continue;
          *f |= kBecameSignificant;
          became[count++] = y * w + x;
        }
      }
      for (int32_t i = 0; i < count; ++i) out[became[i]] = bits.Take(1) ? -value : value;
    }
  }
}

// T.814 7.5: magnitude refinement of bit-plane p - 1 for the samples the cleanup pass made significant.
void MagnitudeRefinement(HtBlockState& state, std::span<const uint8_t> bytes, int32_t w, int32_t h, int32_t p,
                         int32_t* out) {
  BackwardBits bits(bytes.data(), bytes.size(), 0xFF);
  const size_t stride = size_t(w) + 2;
  const uint8_t* flags = state.flags.data() + stride + 1;
  const int32_t half = 1 << (p - 1);
  for (int32_t y0 = 0; y0 < h; y0 += 4) {
    const int32_t rows = std::min(4, h - y0);
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t y = y0; y < y0 + rows; ++y) {
        if (!(flags[ptrdiff_t(y) * ptrdiff_t(stride) + x] & kSignificant)) continue;
        int32_t& v = out[y * w + x];
        // The bit moves the mid-point of the interval left by the cleanup up or down by a quarter of it.
        const int32_t delta = bits.Take(1) ? half : -half;
        v += v < 0 ? -delta : delta;
      }
    }
  }
}

}  // namespace

std::span<const CxtVlcRow> CxtVlcRows() { return kCxtVlcRows; }

CxtVlcRow LookUpCxtVlc(int32_t table, int32_t context, uint32_t sevenBits) {
  const uint16_t e = kLookup.entry[size_t((table * 8 + context) * 128) + (sevenBits & 127)];
  return CxtVlcRow{uint8_t(table),
                   uint8_t(context),
                   uint8_t(EntryRho(e)),
                   uint8_t(EntryUOff(e)),
                   uint8_t(EntryEk(e)),
                   uint8_t(EntryE1(e)),
                   uint8_t(sevenBits & ((1u << EntryLength(e)) - 1)),
                   uint8_t(EntryLength(e))};
}

HtBlockResult DecodeHtSet(HtBlockState& state, const HtSet& set, int32_t w, int32_t h, int32_t mb,
                          bool verticallyCausal, std::vector<int32_t>& out) {
  out.assign(size_t(w) * size_t(h), 0);
  // Values carry one fractional bit in 32 bits with their sign: magnitudes of up to 29 bit-planes.
  if (set.bitPlane < 0 || mb > 29 || set.bitPlane > mb - 1 || w <= 0 || h <= 0) return HtBlockResult::bitPlaneInvalid;
  CleanupContext c{w, h, (w + 1) / 2, (h + 1) / 2, set.bitPlane, uint32_t(mb - set.bitPlane + 1)};
  HtBlockResult result = DecodeCleanup(state, set.cleanup, c, ValueSink{{out.data(), w, 1}});
  if (result != HtBlockResult::ok) {
    std::fill(out.begin(), out.end(), 0);
    return result;
  }
  // Refinement of bit-plane p - 1 needs one below the cleanup's; at p = 0 it is ignored.
  if (set.refinementPasses <= 0 || set.bitPlane < 1) return HtBlockResult::ok;
  const size_t stride = size_t(w) + 2;
  state.flags.assign(stride * (size_t(h) + 2), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (out[size_t(y) * size_t(w) + size_t(x)] != 0)
        state.flags[(size_t(y) + 1) * stride + size_t(x) + 1] = kSignificant;
    }
  }
  SignificancePropagation(state, set.refinement, w, h, set.bitPlane, verticallyCausal, out.data());
  if (set.refinementPasses >= 2) MagnitudeRefinement(state, set.refinement, w, h, set.bitPlane, out.data());
  return HtBlockResult::ok;
}

namespace {

// The HT set of a code-block as the packet headers filled it: the last one whose cleanup segment has bytes, with
// the refinement segment that follows it. False when there is none.
bool FindHtSet(const CodeBlock& block, HtSet& set) {
  // The segments lie back to back in the code-block's data. A segment whose first pass is a cleanup pass
  // (pass index a multiple of three; the first segment also holds the placeholder passes before it) starts
  // an HT set; the segment after it, if any, holds that set's refinement passes.
  bool found = false;
  int32_t pass = 0;
  uint64_t offset = 0;
  const std::vector<CodewordSegment>& segments = block.segments;
  for (size_t i = 0; i < segments.size(); ++i) {
    const CodewordSegment& s = segments[i];
    const int32_t cleanupPass = i == 0 ? s.passes - 1 : pass;
    const bool cleanup = s.passes > 0 && cleanupPass % 3 == 0;
    if (cleanup && s.length > 0 && offset + s.length <= block.data.size()) {
      found = true;
      set = HtSet{};
      set.cleanup = std::span<const uint8_t>(block.data.data() + offset, size_t(s.length));
      set.bitPlane = block.numBps - 1 - cleanupPass / 3;
      if (i + 1 < segments.size()) {
        const CodewordSegment& r = segments[i + 1];
        const uint64_t at = offset + s.length;
        if (r.passes > 0 && (pass + s.passes) % 3 == 1 && at + r.length <= block.data.size()) {
          set.refinement = std::span<const uint8_t>(block.data.data() + at, size_t(r.length));
          set.refinementPasses = std::min(r.passes, 2);
        }
      }
    }
    pass += s.passes;
    offset += s.length;
  }
  return found;
}

// The cleanup pass straight into a plane, its samples `step` apart in rows `pitch` apart from `base`; on failure
// the code-block's samples are left 0, as if it had no data.
template <typename Sink>
bool DecodeCleanupInto(HtBlockState& state, const HtSet& set, const CleanupContext& c, const Sink& sink) {
  if (DecodeCleanup(state, set.cleanup, c, sink) == HtBlockResult::ok) return true;
  for (int32_t y = 0; y < c.h; ++y) {
    typename Sink::Sample* row = sink.Row(y);
    for (int32_t x = 0; x < c.w; ++x) row[ptrdiff_t(x) * sink.step] = 0;
  }
  return false;
}

}  // namespace

bool DecodeHtCodeBlock(HtBlockState& state, const CodeBlock& block, int32_t mb, uint8_t blockStyle,
                       std::vector<int32_t>& out) {
  const int32_t w = block.x1 - block.x0, h = block.y1 - block.y0;
  if (w <= 0 || h <= 0) return false;
  HtSet set;
  if (!FindHtSet(block, set)) return false;
  return DecodeHtSet(state, set, w, h, mb, (blockStyle & kVerticalCausal) != 0, out) == HtBlockResult::ok;
}

void DecodeHtCodeBlockIntoPlane(HtBlockState& state, const CodeBlock& block, const Band& band, uint8_t blockStyle,
                                int64_t step, int64_t offX, int64_t offY, TileComponent& tc,
                                std::vector<int32_t>& scratch) {
  const int32_t w = block.x1 - block.x0, h = block.y1 - block.y0;
  if (w <= 0 || h <= 0) return;
  HtSet set;
  if (!FindHtSet(block, set)) return;
  const int32_t mb = band.mb;
  if (set.refinementPasses > 0 && set.bitPlane >= 1) {
    // The refinement passes work on the values with their fractional bit.
    if (DecodeHtSet(state, set, w, h, mb, (blockStyle & kVerticalCausal) != 0, scratch) == HtBlockResult::ok)
      DequantizeCodeBlock(scratch, block, band, step, offX, offY, tc);
    return;
  }
  if (set.bitPlane < 0 || mb > 29 || set.bitPlane > mb - 1) return;
  const CleanupContext c{w, h, (w + 1) / 2, (h + 1) / 2, set.bitPlane, uint32_t(mb - set.bitPlane + 1)};
  const int64_t width = tc.x1 - tc.x0;
  const int64_t at = (int64_t(block.y0) * step + offY - tc.y0) * width + (int64_t(block.x0) * step + offX - tc.x0);
  const ptrdiff_t pitch = ptrdiff_t(step * width);
  if (tc.reversible && set.bitPlane == 0) {
    DecodeCleanupInto(state, set, c, IntegerSinkPlane0{{IntegerSamples(tc) + at, pitch, ptrdiff_t(step)}});
  } else if (tc.reversible) {
    DecodeCleanupInto(state, set, c, IntegerSink{{IntegerSamples(tc) + at, pitch, ptrdiff_t(step)}});
  } else {
    DecodeCleanupInto(state, set, c, FloatSink{{tc.plane.data() + at, pitch, ptrdiff_t(step)}, 0.5f * band.stepSize});
  }
}

}  // namespace jpeg2000
