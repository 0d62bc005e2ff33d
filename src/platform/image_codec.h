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

// Pixels already in memory, read in place by the encoders: `height` rows of `width` pixels of one
// byte (gray) or three (blue, green, red as a Windows bitmap holds them, or red, green, blue). Row y,
// counted from the top of the picture, begins at top + y * stride; the stride is negative for rows
// held bottom-up.
struct PixelRows {
  const uint8_t* top = nullptr;
  ptrdiff_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 1;  // 1 or 3
  bool bgr = true;   // with 3 channels: blue first
  const uint8_t* Row(uint32_t y) const { return top + ptrdiff_t(y) * stride; }
};

// Encodes the rows as `EncodeImageFile` does a decoded image of the same pixels: the same PNG pixels,
// the same JPEG. False for an empty or over-budget picture or when the encoder fails.
bool EncodePixels(const PixelRows& pixels, ImageFormat format, ByteBuffer& out);

}  // namespace platform
