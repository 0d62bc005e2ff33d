/*
 * Computes the Up and the Paeth residues of one image row together with a cost for each, so that
 * the PNG writer can keep the cheaper one. The first pixel goes through scalar code, as it has no
 * left neighbour; with SSE2 the middle goes in blocks of 16 bytes, and a scalar loop finishes the
 * row. Without SSE2 the scalar steps do the whole row, with the same bytes and costs. The output
 * buffers must not overlap the input rows, since unfiltered left and upper-left bytes are read
 * again for later pixels.
 */
#include "platform/posix/png_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::png {
namespace {

// Ties go to a, then b, then c, the order a PNG decoder repeats. With a=10, b=20, c=12 the
// distances are 8, 2 and 6, so b is predicted. The difference wraps modulo 256.
inline uint8_t PaethFiltered(int x, int a, int b, int c) {
  const int da = b - c, db = a - c, dc = a + b - 2 * c;
  const int pa = da < 0 ? -da : da, pb = db < 0 ? -db : db, pc = dc < 0 ? -dc : dc;
  const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  return uint8_t(x - predicted);
}

// Distance from zero on the byte circle: 255 costs 1, 200 costs 56, 128 costs 128.
inline uint64_t ByteCost(uint8_t v) { return v < 128 ? v : 256u - v; }

// Bytes [from, n): the pixel to the left exists for every one of them (from >= bpp).
void FilterTail(const uint8_t* row, const uint8_t* above, size_t from, size_t n, size_t bpp, uint8_t* up,
                uint8_t* paeth, RowCosts& costs) {
  for (size_t i = from; i < n; ++i) {
    up[i] = uint8_t(row[i] - above[i]);
    paeth[i] = PaethFiltered(row[i], row[i - bpp], above[i], above[i - bpp]);
    costs.up += ByteCost(up[i]);
    costs.paeth += ByteCost(paeth[i]);
  }
}

// The first pixel has no left neighbour: Paeth predicts it from above, as Up does.
size_t FilterFirstPixel(const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* up, uint8_t* paeth,
                        RowCosts& costs) {
  // A row shorter than one pixel ends here, leaving nothing for the later steps.
  const size_t first = bpp < n ? bpp : n;
  for (size_t i = 0; i < first; ++i) {
    up[i] = paeth[i] = uint8_t(row[i] - above[i]);
    costs.up += ByteCost(up[i]);
    costs.paeth += ByteCost(up[i]);
  }
  return first;
}

#if defined(__SSE2__)
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth's predictor of eight pixels held as 16-bit lanes.
inline __m128i Predict8(__m128i a, __m128i b, __m128i c) {
  // The sum da + db equals a + b - 2c, the third distance. All stay within 510 either way, so
  // 16-bit lanes cannot overflow.
  const __m128i da = _mm_sub_epi16(b, c), db = _mm_sub_epi16(a, c);
  const __m128i pa = Abs16(da), pb = Abs16(db), pc = Abs16(_mm_add_epi16(da, db));
  // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
  return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// |v| of each byte read as signed, summed into the two 64-bit lanes of `sum`.
inline __m128i AddCost(__m128i sum, __m128i v) {
  // The unsigned minimum of v and -v gives ByteCost: 200 against 56 yields 56, and 128 stays 128.
  const __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
  return _mm_add_epi64(sum, _mm_sad_epu8(magnitude, _mm_setzero_si128()));
}

inline uint64_t Total(__m128i sum) {
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
  return lanes[0] + lanes[1];
}
#endif

}  // namespace

RowCosts FilterRowPortable(const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* up,
                           uint8_t* paeth) {
  RowCosts costs;
  const size_t first = FilterFirstPixel(row, above, n, bpp, up, paeth, costs);
  FilterTail(row, above, first, n, bpp, up, paeth, costs);
  return costs;
}

RowCosts FilterRow(const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* up, uint8_t* paeth) {
#if defined(__SSE2__)
  RowCosts costs;
  size_t i = FilterFirstPixel(row, above, n, bpp, up, paeth, costs);
  const __m128i zero = _mm_setzero_si128();
  __m128i upSum = zero, paethSum = zero;
  // Left neighbours come from the unfiltered row, so 16 bytes can be done at once even though
  // pixels within a block depend on each other.
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - bpp));
    const __m128i low = Predict8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = Predict8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i upBytes = _mm_sub_epi8(x, b);
    // Each prediction is one of the input bytes, so the saturating pack changes nothing.
    const __m128i paethBytes = _mm_sub_epi8(x, _mm_packus_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), upBytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(paeth + i), paethBytes);
    upSum = AddCost(upSum, upBytes);
    paethSum = AddCost(paethSum, paethBytes);
  }
  costs.up += Total(upSum);
  costs.paeth += Total(paethSum);
  // At most 15 bytes remain: with n=100 and bpp=3, six blocks cover 3 to 98 and byte 99 is left.
  FilterTail(row, above, i, n, bpp, up, paeth, costs);
  return costs;
#else
  return FilterRowPortable(row, above, n, bpp, up, paeth);
#endif
}

}  // namespace platform::png
