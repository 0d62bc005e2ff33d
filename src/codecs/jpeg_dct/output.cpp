#include "codecs/jpeg_dct/output.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/processor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace jpegdct {
namespace {

#if defined(__GNUC__) && defined(__x86_64__)
#define JPEGDCT_OUTPUT_AVX2 1
// Processors with AVX2 (x86-64 builds only) take 16 centre samples at a time when upsampling and
// pick the bytes of 16 interleaved pixels by shuffles; the loops below finish what they leave.
#endif

// The vector forms the rows are written with.
struct Forms {
  bool avx2 = false, sse2 = false;
};
OutputForms gOutputForms = OutputForms::best;
Forms ChosenForms() {
  Forms forms;
#if defined(JPEGDCT_OUTPUT_AVX2)
  forms.avx2 = kProcessorHasAvx2 && gOutputForms == OutputForms::best;
#endif
#if defined(__SSE2__)
  forms.sse2 = gOutputForms != OutputForms::scalar;
#endif
  return forms;
}

#if defined(JPEGDCT_OUTPUT_AVX2)

// The 256-bit outputs `even` and `odd` interleaved: 32 consecutive samples from `out`.
__attribute__((target("avx2"))) inline void StoreInterleaved(__m256i even, __m256i odd, uint16_t* out) {
  const __m256i low = _mm256_unpacklo_epi16(even, odd), high = _mm256_unpackhi_epi16(even, odd);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(low, high, 0x31));
}

// FancyRowH2's centre samples from `i` on, 16 at a time while `count` has 16: how many it took.
__attribute__((target("avx2"))) int32_t FancyCentresH2Avx2(const uint16_t* in, int32_t i, int32_t count,
                                                           uint16_t* out) {
  const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2);
  int32_t done = 0;
  for (; count - done >= 16; done += 16) {
    const uint16_t* at = in + i + done;
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
    const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    const __m256i triple = _mm256_add_epi16(centre, _mm256_add_epi16(centre, centre));
    const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(triple, left), one), 2);
    const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(triple, right), two), 2);
    StoreInterleaved(even, odd, out + 2 * done);
  }
  return done;
}

// 3 x near + far for 16 columns from `at`.
__attribute__((target("avx2"))) inline __m256i ColumnSums(const uint16_t* near, const uint16_t* far, int32_t at) {
  const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(near + at));
  const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(far + at));
  return _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), f);
}

// FancyRowH2V2's centre columns i - 1 to i + 14 at a time while `count` has 16: how many it took.
__attribute__((target("avx2"))) int32_t FancyCentresH2V2Avx2(const uint16_t* near, const uint16_t* far, int32_t i,
                                                             int32_t count, uint16_t* out) {
  const __m256i seven = _mm256_set1_epi16(7), eight = _mm256_set1_epi16(8);
  int32_t done = 0;
  for (; count - done >= 16; done += 16) {
    const int32_t at = i + done;
    const __m256i left = ColumnSums(near, far, at - 2), centre = ColumnSums(near, far, at - 1),
                  right = ColumnSums(near, far, at);
    const __m256i triple = _mm256_add_epi16(centre, _mm256_add_epi16(centre, centre));
    const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(triple, left), eight), 4);
    const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(triple, right), seven), 4);
    StoreInterleaved(even, odd, out + 2 * done);
  }
  return done;
}

// For byte b of 48 (16 pixels of three samples): which of 16 bytes of component `component` goes
// there, 0x80 (a zero) where another component's does.
struct InterleaveMasks {
  uint8_t m[3][48] = {};
};
constexpr InterleaveMasks MakeInterleaveMasks() {
  InterleaveMasks masks;
  for (int component = 0; component < 3; ++component)
    for (int b = 0; b < 48; ++b) masks.m[component][b] = uint8_t(b % 3 == component ? b / 3 : 0x80);
  return masks;
}
constexpr InterleaveMasks kInterleaveMasks = MakeInterleaveMasks();

// The low bytes of 16 samples.
__attribute__((target("avx2"))) inline __m128i LowBytes(const uint16_t* row) {
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), lowByte);
  const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8)), lowByte);
  return _mm_packus_epi16(a, b);
}
__attribute__((target("avx2"))) inline __m128i Mask(int component, int part) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInterleaveMasks.m[component] + 16 * part));
}

// The low bytes of three rows' samples interleaved, 16 pixels at a time while `columns` has them:
// how many pixels it wrote.
__attribute__((target("avx2"))) int32_t InterleaveThreeAvx2(const uint16_t* const* rows, int32_t columns,
                                                            uint8_t* out) {
  int32_t x = 0;
  for (; x + 16 <= columns; x += 16, out += 48) {
    const __m128i y = LowBytes(rows[0] + x), cb = LowBytes(rows[1] + x), cr = LowBytes(rows[2] + x);
    for (int part = 0; part < 3; ++part) {
      const __m128i picked =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(y, Mask(0, part)), _mm_shuffle_epi8(cb, Mask(1, part))),
                       _mm_shuffle_epi8(cr, Mask(2, part)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), picked);
    }
  }
  return x;
}
#endif

// Horizontal 2:1, one row of `width` samples to 2 x width.
void FancyRowH2(const uint16_t* in, int32_t width, uint16_t* out, Forms forms) {
  (void)forms;
  int32_t value = in[0];
  size_t o = 0;
  out[o++] = uint16_t(value);
  out[o++] = uint16_t((value * 3 + in[1] + 2) >> 2);
  int32_t i = 1;
  int32_t count = width - 2;
#if defined(JPEGDCT_OUTPUT_AVX2)
  if (forms.avx2) {
    const int32_t done = FancyCentresH2Avx2(in, i, count, out + o);
    i += done;
    count -= done;
    o += 2 * size_t(done);
  }
#endif
#if defined(__SSE2__)
  // Eight centre samples at a time, the same sums in 16-bit lanes (at most 4 x 4095 + 2).
  const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
  for (; forms.sse2 && count >= 8; count -= 8, i += 8, o += 16) {
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 1));
    const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
    const __m128i triple = _mm_add_epi16(centre, _mm_add_epi16(centre, centre));
    const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(triple, left), one), 2);
    const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(triple, right), two), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi16(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi16(even, odd));
  }
#endif
  for (; count > 0; --count, ++i) {
    value = in[i] * 3;
    out[o++] = uint16_t((value + in[i - 1] + 1) >> 2);
    out[o++] = uint16_t((value + in[i + 1] + 2) >> 2);
  }
  value = in[i];
  out[o++] = uint16_t((value * 3 + in[i - 1] + 1) >> 2);
  out[o++] = uint16_t(value);
}

// Horizontal and vertical 2:1: `near` is the row the output row lies in, `far` the row above (for
// the upper output row) or below (for the lower).
void FancyRowH2V2(const uint16_t* near, const uint16_t* far, int32_t width, uint16_t* out, Forms forms) {
  (void)forms;
  size_t o = 0;
  int32_t thisSum = near[0] * 3 + far[0];
  int32_t nextSum = near[1] * 3 + far[1];
  out[o++] = uint16_t((thisSum * 4 + 8) >> 4);
  out[o++] = uint16_t((thisSum * 3 + nextSum + 7) >> 4);
  int32_t lastSum = thisSum;
  thisSum = nextSum;
  int32_t i = 2;
  int32_t count = width - 2;
#if defined(__SSE2__)
  // Eight centre columns (i - 1 to i + 6) at a time: column sums of at most 4 x 4095, outputs of
  // at most 16 x 4095 + 8, which an unsigned 16-bit lane holds.
  if (forms.sse2 && count >= 8) {
#if defined(JPEGDCT_OUTPUT_AVX2)
    if (forms.avx2) {
      const int32_t done = FancyCentresH2V2Avx2(near, far, i, count, out + o);
      i += done;
      count -= done;
      o += 2 * size_t(done);
    }
#endif
    const __m128i seven = _mm_set1_epi16(7), eight = _mm_set1_epi16(8);
    auto sums = [&](int32_t at) {
      const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + at));
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + at));
      return _mm_add_epi16(_mm_add_epi16(n, _mm_add_epi16(n, n)), f);
    };
    for (; count >= 8; count -= 8, i += 8, o += 16) {
      const __m128i left = sums(i - 2), centre = sums(i - 1), right = sums(i);
      const __m128i triple = _mm_add_epi16(centre, _mm_add_epi16(centre, centre));
      const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(triple, left), eight), 4);
      const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(triple, right), seven), 4);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi16(even, odd));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi16(even, odd));
    }
    lastSum = near[i - 2] * 3 + far[i - 2];
    thisSum = near[i - 1] * 3 + far[i - 1];
  }
#endif
  for (; count > 0; --count, ++i) {
    nextSum = near[i] * 3 + far[i];
    out[o++] = uint16_t((thisSum * 3 + lastSum + 8) >> 4);
    out[o++] = uint16_t((thisSum * 3 + nextSum + 7) >> 4);
    lastSum = thisSum;
    thisSum = nextSum;
  }
  out[o++] = uint16_t((thisSum * 3 + lastSum + 8) >> 4);
  out[o++] = uint16_t((thisSum * 4 + 7) >> 4);
}

// Row y of the component at full resolution, in `scratch` or straight from the plane.
const uint16_t* FullRow(const FrameState& frame, const ComponentPlane& plane, int32_t y, int32_t columns,
                        std::vector<uint16_t>& scratch, Forms forms) {
  if (plane.h == frame.hMax && plane.v == frame.vMax) return PlaneRow(plane, y);
  if (plane.h * 2 == frame.hMax && (plane.v == frame.vMax || plane.v * 2 == frame.vMax)) {
    if (plane.v == frame.vMax) {
      FancyRowH2(PlaneRow(plane, y), plane.width, scratch.data(), forms);
    } else {
      const int32_t row = y / 2;
      const int32_t other = std::clamp(y % 2 == 0 ? row - 1 : row + 1, 0, plane.height - 1);
      FancyRowH2V2(PlaneRow(plane, row), PlaneRow(plane, other), plane.width, scratch.data(), forms);
    }
    return scratch.data();
  }
  const uint16_t* row = PlaneRow(plane, int32_t(int64_t(y) * plane.v / frame.vMax));
  for (int32_t x = 0; x < columns; ++x) scratch[size_t(x)] = row[int64_t(x) * plane.h / frame.hMax];
  return scratch.data();
}

template <int Bytes>
void WriteRows(const FrameState& frame, int32_t first, int32_t end, uint8_t* out) {
  const int32_t columns = frame.header.samplesPerLine;
  const int32_t count = frame.header.componentCount;
  out += size_t(first) * size_t(columns) * size_t(count) * Bytes;
  std::vector<std::vector<uint16_t>> scratch(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k)
    scratch[size_t(k)].assign(std::max<size_t>(size_t(columns), 2 * size_t(frame.planes[size_t(k)].width) + 4), 0);
  const uint16_t* rows[kMaxComponents] = {};
  const Forms forms = ChosenForms();
  for (int32_t y = first; y < end; ++y) {
    for (int32_t k = 0; k < count; ++k)
      rows[k] = FullRow(frame, frame.planes[size_t(k)], y, columns, scratch[size_t(k)], forms);
    if (Bytes == 2 && count == 1 && std::endian::native == std::endian::little) {
      std::memcpy(out, rows[0], size_t(columns) * 2);  // the samples as they are held, least significant byte first
      out += size_t(columns) * 2;
      continue;
    }
    if (Bytes == 1 && count == 1) {
      for (int32_t x = 0; x < columns; ++x) out[x] = uint8_t(rows[0][x]);
      out += columns;
      continue;
    }
    if (Bytes == 1 && count == 3) {
      int32_t x = 0;
#if defined(JPEGDCT_OUTPUT_AVX2)
      if (forms.avx2) {
        x = InterleaveThreeAvx2(rows, columns, out);
        out += 3 * size_t(x);
      }
#endif
#if defined(__SSE2__)
      // Eight pixels at a time: the three low bytes of each sample as Y Cb Cr 0 in 32-bit lanes,
      // then each pair of pixels closed up to six bytes and four pixels to twelve.
      const __m128i lowByte = _mm_set1_epi16(0xFF);
      const __m128i firstPixel = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
      const __m128i sixBytes = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
      for (; forms.sse2 && x + 8 <= columns; x += 8, out += 24) {
        const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x)), lowByte);
        const __m128i cb = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + x)), 8);
        const __m128i cr = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + x)), lowByte);
        const __m128i ycb = _mm_or_si128(y, cb);
        __m128i quads[2] = {_mm_unpacklo_epi16(ycb, cr), _mm_unpackhi_epi16(ycb, cr)};
        for (int half = 0; half < 2; ++half) {
          const __m128i pixels = quads[half];
          const __m128i pairs =
              _mm_or_si128(_mm_and_si128(pixels, firstPixel), _mm_slli_epi64(_mm_srli_epi64(pixels, 32), 24));
          const __m128i twelve =
              _mm_or_si128(_mm_and_si128(pairs, sixBytes), _mm_andnot_si128(sixBytes, _mm_srli_si128(pairs, 2)));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * half), twelve);
          const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(twelve, 8));
          std::memcpy(out + 12 * half + 8, &tail, 4);
        }
      }
#endif
      for (; x < columns; ++x) {
        out[0] = uint8_t(rows[0][x]);
        out[1] = uint8_t(rows[1][x]);
        out[2] = uint8_t(rows[2][x]);
        out += 3;
      }
      continue;
    }
    for (int32_t x = 0; x < columns; ++x) {
      for (int32_t k = 0; k < count; ++k) {
        const uint16_t value = rows[k][x];
        out[0] = uint8_t(value);
        if constexpr (Bytes >= 2) out[1] = uint8_t(value >> 8);
        if constexpr (Bytes == 4) out[2] = out[3] = 0;
        out += Bytes;
      }
    }
  }
}

}  // namespace

void WriteFrameRows(const FrameState& frame, int32_t bytesPerSample, int32_t first, int32_t end, ByteBuffer& out) {
  // A streaming caller may have no new rows to write; that is not an error.
  if (first >= end) return;
  if (bytesPerSample == 1) WriteRows<1>(frame, first, end, out.data());
  if (bytesPerSample == 2) WriteRows<2>(frame, first, end, out.data());
  if (bytesPerSample == 4) WriteRows<4>(frame, first, end, out.data());
}

void SetOutputForms(OutputForms forms) { gOutputForms = forms; }

void SizeFrameOutput(const FrameState& frame, int32_t bytesPerSample, ByteBuffer& out) {
  out.resize(size_t(frame.lines) * size_t(frame.header.samplesPerLine) * size_t(frame.header.componentCount) *
             size_t(bytesPerSample));
}

int32_t RowsReadyAfter(const FrameState& frame, int32_t mcuRow) {
  // Nothing follows the last MCU row, so the rows held back until then are released. With vMax =
  // 2, MCU row 0 releases 14 of its 16 rows, because row 15 blends component rows 7 and 8 and row
  // 8 belongs to the next MCU row.
  if (mcuRow + 1 >= frame.mcusHigh) return frame.lines;
  // Every component row an output row reads (and, 2:1 upsampled, its neighbour below) is decoded.
  return std::min(frame.lines, (mcuRow + 1) * 8 * frame.vMax - frame.vMax);
}

}  // namespace jpegdct
