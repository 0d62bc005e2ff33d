#pragma once
// The platform imaging component: decodes an image file held in memory (a bitmap, PNG, JPEG, or a
// JPEG 2000 codestream or JP2 file where the platform has a decoder) and re-encodes its first frame
// as PNG or JPEG. Windows goes through the Windows Imaging Component; POSIX through libpng,
// libjpeg-turbo and OpenJPEG.
#include <cstddef>
#include <cstdint>

#include "base/byte_buffer.h"
#include "base/image_format.h"

namespace platform {

// Writes an 8-bit gray image when the input is 8-bit indexed, 8- or 16-bit gray or black-and-white,
// else a 24-bit colour image: a PNG whose first chunk is IHDR, or a JPEG of quality 0.95 that begins
// with SOI. False when the input cannot be decoded or any step fails.
bool EncodeImageFile(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out);

}  // namespace platform
