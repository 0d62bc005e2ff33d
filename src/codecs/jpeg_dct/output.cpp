/*
 * Brings each component of a decoded frame to full resolution one row at a time and interleaves
 * the samples into the output buffer. The buffer must be sized for the whole frame first; rows can
 * then be written in several batches, because each batch finds its own offset from its first row.
 * RowsReadyAfter tells a streaming caller how far it may write while later MCU rows are still
 * undecoded.
 */
#include "codecs/jpeg_dct/output.h"

#include <algorithm>
#include <vector>

namespace jpegdct {
namespace {

// Horizontal 2:1, one row of `width` samples to 2 x width.
void FancyRowH2(const uint16_t* in, int32_t width, uint16_t* out) {
  // Samples 10, 20 become 10, 13, 17, 20. The rounding terms 1 and 2 alternate, so an exact half
  // goes down on the left output and up on the right one; equal terms would shift the result and
  // break the match with the IJG library.
  int32_t value = in[0];
  size_t o = 0;
  out[o++] = uint16_t(value);
  out[o++] = uint16_t((value * 3 + in[1] + 2) >> 2);
  int32_t i = 1;
  for (int32_t count = width - 2; count > 0; --count, ++i) {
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
void FancyRowH2V2(const uint16_t* near, const uint16_t* far, int32_t width, uint16_t* out) {
  // Each column is first summed as 3 x near + far, then neighbouring sums are blended 3 to 1,
  // which gives weights 9, 3, 3 and 1 over 16. With both rows 10, 20 the sums are 40 and 80 and
  // the output is 10, 12, 18, 20.
  size_t o = 0;
  int32_t thisSum = near[0] * 3 + far[0];
  int32_t nextSum = near[1] * 3 + far[1];
  out[o++] = uint16_t((thisSum * 4 + 8) >> 4);
  out[o++] = uint16_t((thisSum * 3 + nextSum + 7) >> 4);
  int32_t lastSum = thisSum;
  thisSum = nextSum;
  int32_t i = 2;
  for (int32_t count = width - 2; count > 0; --count, ++i) {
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
                        std::vector<uint16_t>& scratch) {
  // A pointer into `scratch` holds only until the next call with the same buffer, which is why
  // WriteRows keeps one buffer for each component.
  if (plane.h == frame.hMax && plane.v == frame.vMax) return PlaneRow(plane, y);
  if (plane.h * 2 == frame.hMax && (plane.v == frame.vMax || plane.v * 2 == frame.vMax)) {
    if (plane.v == frame.vMax) {
      FancyRowH2(PlaneRow(plane, y), plane.width, scratch.data());
    } else {
      const int32_t row = y / 2;
      // Row 5 lies in component row 2 and leans on row 3, row 4 on row 1. At the top and bottom
      // the clamp makes the row its own neighbour, so padding below the component's real height is
      // not blended in.
      const int32_t other = std::clamp(y % 2 == 0 ? row - 1 : row + 1, 0, plane.height - 1);
      FancyRowH2V2(PlaneRow(plane, row), PlaneRow(plane, other), plane.width, scratch.data());
    }
    return scratch.data();
  }
  // Every other ratio takes the sample at the scaled-down position: with h = 1 and hMax = 4,
  // columns 0 to 3 all read sample 0.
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
  // Doubling writes two samples for each component sample, which can pass the frame's width: 5
  // columns have 3 component samples and produce 6.
  for (int32_t k = 0; k < count; ++k)
    scratch[size_t(k)].assign(std::max<size_t>(size_t(columns), 2 * size_t(frame.planes[size_t(k)].width) + 4), 0);
  const uint16_t* rows[kMaxComponents] = {};
  for (int32_t y = first; y < end; ++y) {
    for (int32_t k = 0; k < count; ++k)
      rows[k] = FullRow(frame, frame.planes[size_t(k)], y, columns, scratch[size_t(k)]);
    // This case and the next write the same bytes as the general loop below, without its inner
    // loop over components.
    if (Bytes == 1 && count == 1) {
      for (int32_t x = 0; x < columns; ++x) out[x] = uint8_t(rows[0][x]);
      out += columns;
      continue;
    }
    if (Bytes == 1 && count == 3) {
      for (int32_t x = 0; x < columns; ++x) {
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
        // 0x0ABC is written as BC 0A, followed by two zero bytes when samples take four.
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
