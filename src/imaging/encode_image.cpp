#include "imaging/encode_image.h"

#include "platform/image_codec.h"

bool EncodeImage(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out) {
  if (!data || size == 0) return false;
  if constexpr (sizeof(size_t) > 4) {
    if (size > 0xFFFFFFFFu) return false;  // the imaging component takes a 32-bit count
  }
  return platform::EncodeImageFile(data, size, format, out);
}
