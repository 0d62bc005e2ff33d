#pragma once
// The in-memory Windows bitmap file every picture is rendered to before it is re-encoded:
// BITMAPFILEHEADER, BITMAPINFOHEADER, for 8-bit images a 256-entry gray palette, then bottom-up
// rows padded to a multiple of 4 bytes.
#include <cstddef>
#include <cstdint>

#include "base/byte_buffer.h"

// Row length in bytes of an 8-bit (bytesPerPixel 1) or 24-bit (3) bitmap.
inline uint64_t BitmapStride(int32_t columns, int bytesPerPixel) {
  return (uint64_t(columns) * uint64_t(bytesPerPixel) + 3) & ~uint64_t(3);
}

// Where the pixel rows start: after the 14 + 40 header bytes and, at 8 bits per pixel, the 1024
// bytes of the gray palette.
constexpr uint32_t BitmapPixelOffset(int bitsPerPixel) { return bitsPerPixel == 8 ? 54 + 1024 : 54; }

// The byte count of a columns x rows bitmap file (8 or 24 bits per pixel; columns and rows positive).
inline uint64_t BitmapFileSize(int32_t columns, int32_t rows, int bitsPerPixel) {
  return BitmapStride(columns, bitsPerPixel / 8) * uint64_t(rows) + BitmapPixelOffset(bitsPerPixel);
}

// Replaces `out` with `size` zero bytes holding the headers (and gray palette for 8 bits per pixel) of
// a columns x rows bitmap. False, with `out` untouched, when the size cannot be held in memory here.
bool StartBitmap(ByteBuffer& out, uint64_t size, int32_t columns, int32_t rows, int bitsPerPixel);
