#pragma once
// Re-encoding of an image file held in memory (a rendered bitmap, or a compressed frame the platform
// imaging component can decode) as PNG or JPEG.
#include <cstddef>
#include <cstdint>

#include "base/byte_buffer.h"
#include "base/image_format.h"

// True when `out` holds the complete PNG (first chunk IHDR) or JPEG (beginning with SOI) file, 8-bit
// gray or 24-bit colour, of the input's first frame.
bool EncodeImage(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out);
