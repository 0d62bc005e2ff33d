/*
 * Rebuilds the samples by adding each decoded difference to a prediction made from samples already
 * written to the same image. DecodeScan walks the pixels in order and splits them into single
 * pixels with a special prediction and runs that stay within one row. Runs pass through two
 * switches to a DecodeRun whose predictor is fixed at compile time. The bit reader is shared and
 * moves on with each difference, so the order of pixels and components cannot change.
 */
#include "codecs/lossless_jpeg/scan_decoder.h"

#include <cstddef>

namespace losslessjpeg {
namespace {

// Borrowed pointers and sizes for one DecodeScan call; nothing here is owned.
struct Scan {
  int32_t componentCount = 0;
  int32_t columns = 0;
  const HuffmanTable* tables[kMaxComponents] = {};
  uint16_t* image = nullptr;
  BitReader* reader = nullptr;
};

// H.1.2.1 Table H.1: the predictors on the reconstructed neighbours left (a), above (b) and
// above-left (c), in signed 32-bit arithmetic.
template <int Selection>
inline int32_t Predict(int32_t a, int32_t b, int32_t c) {
  if constexpr (Selection == 0) return 0;
  if constexpr (Selection == 1) return a;
  if constexpr (Selection == 2) return b;
  if constexpr (Selection == 3) return c;
  if constexpr (Selection == 4) return a + b - c;
  // The shift rounds down, also below zero: a = 10, b = 3, c = 6 gives 10 + (-3 >> 1) = 8.
  if constexpr (Selection == 5) return a + ((b - c) >> 1);
  if constexpr (Selection == 6) return b + ((a - c) >> 1);
  if constexpr (Selection == 7) return (a + b) >> 1;
  return 0;
}

// Decodes `count` pixels from pixel `first` on, none of them in column 0, each predicted by
// `Selection` (first-line pixels use selection 1). Rows above are only touched when Selection
// needs them.
template <int Selection, int Components>
DecodeStatus DecodeRun(const Scan& scan, uint64_t first, uint64_t count) {
  // A template argument of 0 stands for a count known only at run time.
  const int components = Components != 0 ? Components : scan.componentCount;
  const size_t rowStride = size_t(scan.columns) * size_t(components);
  uint16_t* sample = scan.image + size_t(first) * size_t(components);
  BitReader& reader = *scan.reader;
  for (uint64_t n = 0; n < count; ++n) {
    for (int k = 0; k < components; ++k, ++sample) {
      int32_t difference;
      const DecodeStatus status = DecodeDifference(reader, *scan.tables[k], difference);
      if (status != DecodeStatus::ok) return status;
      // Samples are interleaved, so the same component of the left pixel lies `components` back.
      // In column 0 this would be the end of the row above, hence the precondition.
      const int32_t a = sample[-components];
      int32_t b = 0, c = 0;
      if constexpr (Selection >= 2) {
        b = sample[-ptrdiff_t(rowStride)];
        c = sample[-ptrdiff_t(rowStride) - components];
      }
      *sample = uint16_t(Predict<Selection>(a, b, c) + difference);
    }
  }
  return DecodeStatus::ok;
}

template <int Components>
DecodeStatus DecodeRunBySelection(const Scan& scan, int selection, uint64_t first, uint64_t count) {
  switch (selection) {
    case 0: return DecodeRun<0, Components>(scan, first, count);
    case 1: return DecodeRun<1, Components>(scan, first, count);
    case 2: return DecodeRun<2, Components>(scan, first, count);
    case 3: return DecodeRun<3, Components>(scan, first, count);
    case 4: return DecodeRun<4, Components>(scan, first, count);
    case 5: return DecodeRun<5, Components>(scan, first, count);
    case 6: return DecodeRun<6, Components>(scan, first, count);
    default: return DecodeRun<7, Components>(scan, first, count);
  }
}

// One and three components get loops with a constant count; two and four share the run-time one.
DecodeStatus DecodeRunByComponents(const Scan& scan, int selection, uint64_t first, uint64_t count) {
  switch (scan.componentCount) {
    case 1: return DecodeRunBySelection<1>(scan, selection, first, count);
    case 3: return DecodeRunBySelection<3>(scan, selection, first, count);
    default: return DecodeRunBySelection<0>(scan, selection, first, count);
  }
}

// One pixel predicted by one fixed value per component, or from the pixel above.
DecodeStatus DecodeSinglePixel(const Scan& scan, uint64_t pixel, int32_t fixedPrediction, bool fromAbove) {
  const size_t components = size_t(scan.componentCount);
  uint16_t* sample = scan.image + size_t(pixel) * components;
  // Without fromAbove this pointer is not read, and it stays inside the image on the first row.
  const uint16_t* above = fromAbove ? sample - size_t(scan.columns) * components : sample;
  for (size_t k = 0; k < components; ++k) {
    int32_t difference;
    const DecodeStatus status = DecodeDifference(*scan.reader, *scan.tables[k], difference);
    if (status != DecodeStatus::ok) return status;
    const int32_t prediction = fromAbove ? int32_t(above[k]) : fixedPrediction;
    // The sum wraps modulo 65536: 40000 + 32768 is stored as 7232.
    sample[k] = uint16_t(prediction + difference);
  }
  return DecodeStatus::ok;
}

}  // namespace

DecodeStatus DecodeScan(BitReader& reader, const ScanLayout& layout, uint16_t* image) {
  Scan scan;
  scan.componentCount = layout.components;
  scan.columns = layout.columns;
  for (int k = 0; k < kMaxComponents; ++k) scan.tables[k] = layout.tables[k];
  scan.image = image;
  scan.reader = &reader;
  const uint32_t restartInterval = layout.restartInterval;
  const int32_t selection = layout.selection;

  // H.1.2.1: the first pixel after the start or a restart is predicted from 2^(P - Pt - 1), the
  // rest of that line from the left, the first pixel of each later line from above.
  const int32_t shift = layout.precision - layout.pointTransform - 1;
  // Precision 12 without a point transform starts from 2048. A point transform that leaves no bits
  // would make the shift negative, so 0 is used.
  const int32_t startPrediction = shift >= 0 ? int32_t(1) << shift : 0;
  const uint64_t width = uint64_t(layout.columns);
  const uint64_t pixels = width * uint64_t(layout.lines);
  uint64_t start = 0;
  uint64_t pixel = 0;
  // With zero columns there are no pixels, so the modulo by width below is not reached.
  while (pixel < pixels) {
    // Equality is enough because runs are cut at nextRestart and cannot step over it. After the
    // last pixel the loop ends without looking for another marker.
    if (restartInterval != 0 && pixel - start == restartInterval) {
      reader.Restart();
      start = pixel;
    }
    const uint64_t column = pixel % width;
    const uint64_t nextRestart = restartInterval != 0 ? start + restartInterval : pixels;
    DecodeStatus status;
    if (pixel == start) {
      status = DecodeSinglePixel(scan, pixel, startPrediction, false);
      ++pixel;
    } else if (pixel - start < width) {
      if (column == 0) {
        status = DecodeSinglePixel(scan, pixel, 0, false);
        ++pixel;
      } else {
        uint64_t count = width - column;
        // A restart may fall inside a row. With width 10 and start 15, a run at pixel 21 stops
        // after 4 pixels, and from pixel 25 on the pixel above belongs to the current interval, so
        // the scan's own predictor takes over.
        if (count > start + width - pixel) count = start + width - pixel;
        if (count > nextRestart - pixel) count = nextRestart - pixel;
        status = DecodeRunByComponents(scan, 1, pixel, count);
        pixel += count;
      }
    } else if (column == 0) {
      status = DecodeSinglePixel(scan, pixel, 0, true);
      ++pixel;
    } else {
      // Ending at the row end keeps column 0 out of the run, as DecodeRun requires.
      uint64_t count = width - column;
      if (count > nextRestart - pixel) count = nextRestart - pixel;
      status = DecodeRunByComponents(scan, selection, pixel, count);
      pixel += count;
    }
    if (status != DecodeStatus::ok) return status;
  }
  return DecodeStatus::ok;
}

}  // namespace losslessjpeg
