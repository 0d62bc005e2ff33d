#include "imaging/encode_image.h"

#include <cstdlib>

#include "base/byte_reader.h"
#include "imaging/bitmap.h"
#include "platform/image_codec.h"

namespace {

// A bitmap as StartBitmap makes it (uncompressed, 24 bits, or 8 bits with the 256-entry gray
// palette) is handed to the encoders in place; its rows are the pixels, bottom-up.
bool RowsOfRenderedBitmap(const uint8_t* data, size_t size, platform::PixelRows& rows) {
  const ByteReader r{data, size};
  if (!r.Has(0, 54) || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t pixelOffset = r.U32(10, false);
  const uint32_t infoSize = r.U32(14, false);
  const int32_t width = int32_t(r.U32(18, false));
  const int32_t rawHeight = int32_t(r.U32(22, false));
  const uint16_t bits = r.U16(28, false);
  const uint32_t compression = r.U32(30, false);
  if (infoSize != 40 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || compression != 0) return false;
  if (bits == 8) {
    const uint32_t colours = r.U32(46, false);  // 0: all 256
    if ((colours != 0 && colours != 256) || pixelOffset != BitmapPixelOffset(8) || !r.Has(54, 1024)) return false;
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t* entry = data + 54 + 4 * i;
      if (entry[0] != i || entry[1] != i || entry[2] != i) return false;
    }
  } else if (bits != 24) {
    return false;
  }
  const uint64_t height = uint64_t(std::llabs(int64_t(rawHeight)));
  const uint64_t stride = BitmapStride(width, bits / 8);
  if (pixelOffset > size || stride * height > size - pixelOffset) return false;
  const uint8_t* first = data + pixelOffset;
  const bool bottomUp = rawHeight > 0;
  rows.top = bottomUp ? first + size_t((height - 1) * stride) : first;
  rows.stride = bottomUp ? -ptrdiff_t(stride) : ptrdiff_t(stride);
  rows.width = uint32_t(width);
  rows.height = uint32_t(height);
  rows.channels = bits / 8;
  rows.bgr = true;
  return true;
}

}  // namespace

bool EncodeImage(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out) {
  if (!data || size == 0) return false;
  if constexpr (sizeof(size_t) > 4) {
    if (size > 0xFFFFFFFFu) return false;  // the imaging component takes a 32-bit count
  }
  platform::PixelRows rows;
  if (RowsOfRenderedBitmap(data, size, rows)) return platform::EncodePixels(rows, format, out);
  return platform::EncodeImageFile(data, size, format, out);
}
