#include "imaging/encode_image.h"

bool EncodeImage(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out) {
  (void)data;
  (void)size;
  (void)format;
  out.clear();
  return false;
}
