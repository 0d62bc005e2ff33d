/*
 * Turns encoded PNG or JPEG bytes back into interleaved 8-bit samples, so that tests can compare
 * them with the picture that went in. Both decoders fill the same struct and return false on
 * failure, when the struct may already be partly filled. The JPEG side is split in two, so that a
 * libjpeg error can jump out of the decode while the state needed for cleanup stays alive in the
 * caller.
 */
#pragma once
// Test-side decoding of PNG and JPEG files with libpng and libjpeg-turbo, the oracles for what the
// encoder wrote.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "base/byte_buffer.h"

namespace imaging_test {

struct DecodedImage {
  uint32_t width = 0, height = 0;
  int channels = 0;             // 1 gray, 3 RGB
  std::vector<uint8_t> pixels;  // top row first
};

inline bool DecodePngFile(const ByteBuffer& file, DecodedImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) return false;
  image.channels = (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  // Must be set before the finish call, which converts to this format, and before PNG_IMAGE_SIZE,
  // which computes the buffer size from it.
  png.format = image.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  image.width = png.width;
  image.height = png.height;
  image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
  bool ok = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

struct TestJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The cast holds because `manager` is the first
// member of TestJpegError.
inline void TestJpegExit(j_common_ptr info) { std::longjmp(reinterpret_cast<TestJpegError*>(info->err)->jump, 1); }

inline bool DecodeJpegScanlines(jpeg_decompress_struct& info, TestJpegError& error, const ByteBuffer& file,
                                DecodedImage& image) {
  // Armed before the first libjpeg call, since creation can fail too.
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.channels = info.output_components;
  image.pixels.assign(size_t(image.width) * image.height * size_t(image.channels), 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + size_t(info.output_scanline) * image.width * size_t(image.channels);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

inline bool DecodeJpegFile(const ByteBuffer& file, DecodedImage& image) {
  jpeg_decompress_struct info{};
  TestJpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = TestJpegExit;
  bool ok = DecodeJpegScanlines(info, error, file, image);
  // Runs after success and after a jump; destroying the zeroed struct is harmless even if creation
  // failed early.
  jpeg_destroy_decompress(&info);
  return ok;
}

}  // namespace imaging_test
