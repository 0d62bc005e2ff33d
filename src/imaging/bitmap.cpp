#include "imaging/bitmap.h"

#include "base/decode_budget.h"

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

bool StartBitmap(ByteBuffer& out, uint64_t size, int32_t columns, int32_t rows, int bitsPerPixel) {
  bool gray = bitsPerPixel == 8;
  uint32_t pixelOffset = BitmapPixelOffset(bitsPerPixel);
  // The 32-bit DLL cannot address a bitmap of 4 GiB or more; nor can the BMP headers describe one.
  if (size < pixelOffset || size > UINT32_MAX || size > SIZE_MAX || !WithinDecodeBudget(size)) return false;
  out.assign(size_t(size), 0);
  uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, uint32_t(size));
  Put32(p + 10, pixelOffset);
  Put32(p + 14, 40);
  Put32(p + 18, uint32_t(columns));
  Put32(p + 22, uint32_t(rows));  // positive height: rows are stored bottom-up
  Put16(p + 26, 1);
  Put16(p + 28, uint32_t(bitsPerPixel));
  Put32(p + 34, uint32_t(size - pixelOffset));
  Put32(p + 38, 2835);  // 72 dots per inch
  Put32(p + 42, 2835);
  Put32(p + 46, gray ? 256 : 0);
  Put32(p + 50, gray ? 256 : 0);
  if (gray) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t* entry = p + 54 + 4 * i;
      entry[0] = entry[1] = entry[2] = uint8_t(i);
    }
  }
  return true;
}
