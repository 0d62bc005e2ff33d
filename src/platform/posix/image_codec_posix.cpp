// The POSIX side of the imaging component: the input is decoded into an 8-bit gray or 8-bit RGB
// raster (bitmaps directly; PNG through libpng, JPEG through libjpeg-turbo, JPEG 2000 and
// High-Throughput JPEG 2000 through OpenJPEG) and written as PNG (deflated by libdeflate) or with
// libjpeg-turbo. Pixels already in memory go to the writers as they are.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <libdeflate.h>
#include <openjpeg.h>
#include <png.h>

#include "base/byte_reader.h"
#include "base/decode_budget.h"
#include "platform/image_codec.h"
#include "platform/posix/png_rows.h"

namespace platform {
namespace {

struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 1;             // 1 gray, 3 RGB
  std::vector<uint8_t> pixels;  // top row first, rows packed

  bool Allocate(uint64_t w, uint64_t h, int c) {
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    uint64_t bytes = w * h * uint64_t(c);
    if (bytes / uint64_t(c) / w != h || !WithinDecodeBudget(bytes)) return false;
    width = uint32_t(w);
    height = uint32_t(h);
    channels = c;
    pixels.assign(size_t(bytes), 0);
    return true;
  }
  uint8_t* Row(uint32_t r) { return pixels.data() + size_t(r) * width * size_t(channels); }
};

inline uint8_t Luminance(uint8_t r, uint8_t g, uint8_t b) {
  if (r == g && g == b) return r;
  return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// ---- Windows bitmap (BITMAPFILEHEADER + BITMAPINFOHEADER, uncompressed 8, 24 or 32 bits) ----

bool DecodeBmp(const uint8_t* data, size_t size, Raster& raster) {
  const ByteReader r{data, size};
  if (!r.Has(0, 54) || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t pixelOffset = r.U32(10, false);
  const uint32_t infoSize = r.U32(14, false);
  const int32_t width = int32_t(r.U32(18, false));
  const int32_t rawHeight = int32_t(r.U32(22, false));
  const uint16_t bits = r.U16(28, false);
  const uint32_t compression = r.U32(30, false);
  uint32_t colours = r.U32(46, false);
  if (infoSize < 40 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || compression != 0) return false;
  const bool bottomUp = rawHeight > 0;
  const uint32_t height = uint32_t(bottomUp ? rawHeight : -rawHeight);
  if (bits != 8 && bits != 24 && bits != 32) return false;

  const uint64_t stride = (uint64_t(width) * (bits / 8) + 3) & ~uint64_t(3);
  if (pixelOffset > size || stride * height > size - pixelOffset) return false;

  uint8_t palette[256][3] = {};
  bool grayPalette = true;
  if (bits == 8) {
    if (colours == 0 || colours > 256) colours = 256;
    const uint64_t paletteStart = 14 + uint64_t(infoSize);
    for (uint32_t i = 0; i < colours; ++i) {
      const uint64_t at = paletteStart + 4 * uint64_t(i);
      if (at + 4 > pixelOffset || !r.Has(size_t(at), 4)) break;
      palette[i][0] = data[at + 2];  // red
      palette[i][1] = data[at + 1];
      palette[i][2] = data[at];
      grayPalette = grayPalette && palette[i][0] == palette[i][1] && palette[i][1] == palette[i][2];
    }
  }
  // An 8-bit indexed bitmap becomes gray, as the imaging component converts it.
  if (!raster.Allocate(uint64_t(width), height, bits == 8 ? 1 : 3)) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = data + pixelOffset + (bottomUp ? height - 1 - y : y) * stride;
    uint8_t* out = raster.Row(y);
    if (bits == 8) {
      if (grayPalette) {
        for (int32_t x = 0; x < width; ++x) out[x] = palette[in[x]][0];
      } else {
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t* p = palette[in[x]];
          out[x] = Luminance(p[0], p[1], p[2]);
        }
      }
    } else {
      const int step = bits / 8;
      for (int32_t x = 0; x < width; ++x, in += step, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
  }
  return true;
}

// ---- PNG through libpng ----

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* m = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > m->size - m->position) png_error(png, "read past the end");
  std::memcpy(out, m->data + m->position, count);
  m->position += count;
}

void PngSilentWarning(png_structp, png_const_charp) {}
void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool DecodePngRows(PngReadState& s, Raster& raster, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_info(s.png, s.info);
  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  const int colourType = png_get_color_type(s.png, s.info);
  const int depth = png_get_bit_depth(s.png, s.info);
  const bool gray = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_PALETTE;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(s.png);
    png_set_rgb_to_gray_fixed(s.png, 1, -1, -1);
  }
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s.png);
  if (depth == 16) png_set_strip_16(s.png);
  png_set_strip_alpha(s.png);
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  if (png_get_channels(s.png, s.info) != (gray ? 1 : 3)) return false;
  if (!raster.Allocate(width, height, gray ? 1 : 3)) return false;
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = raster.Row(y);
  png_read_image(s.png, rows.data());
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, Raster& raster) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  PngReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngSilentWarning);
  if (!s.png) return false;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return false;
  MemoryReader reader{data, size, 0};
  png_set_read_fn(s.png, &reader, PngRead);
  std::vector<png_bytep> rows;
  return DecodePngRows(s, raster, rows);
}

// ---- JPEG through libjpeg-turbo ----

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegSilentMessage(j_common_ptr) {}

// Owns a libjpeg-turbo decompressor from before its creation: destroyed on every path out, exceptions
// included (destroying one that was never created does nothing).
struct JpegDecompressor {
  jpeg_decompress_struct info{};
  JpegError error{};
  JpegDecompressor() {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegSilentMessage;
  }
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;
  ~JpegDecompressor() { jpeg_destroy_decompress(&info); }
};

struct JpegCompressor {
  jpeg_compress_struct info{};
  JpegError error{};
  JpegCompressor() {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegSilentMessage;
  }
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
  ~JpegCompressor() { jpeg_destroy_compress(&info); }
};

bool DecodeJpegScan(jpeg_decompress_struct& info, JpegError& error, const uint8_t* data, size_t size, Raster& raster) {
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&info);
  // A progressive or multi-scan image keeps its coefficients whole: the library may not take more
  // than the budget for them.
  info.mem->max_memory_to_use = long(kDecodeBudget);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  const bool gray = info.num_components == 1;
  if (!WithinDecodeBudget(PictureBytes(info.image_height, info.image_width, gray ? 1 : 3, 1))) return false;
  info.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != (gray ? 1 : 3)) return false;
  if (!raster.Allocate(info.output_width, info.output_height, gray ? 1 : 3)) return false;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = raster.Row(info.output_scanline);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&info);
  return true;
}

bool DecodeJpeg(const uint8_t* data, size_t size, Raster& raster) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  JpegDecompressor jpeg;
  return DecodeJpegScan(jpeg.info, jpeg.error, data, size, raster);
}

// ---- JPEG 2000 (Part 1 and Part 15) through OpenJPEG ----

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* m = static_cast<MemoryReader*>(user);
  const size_t left = m->size - m->position;
  if (left == 0) return OPJ_SIZE_T(-1);
  const size_t n = count < left ? count : left;
  std::memcpy(buffer, m->data + m->position, n);
  m->position += n;
  return n;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user) {
  auto* m = static_cast<MemoryReader*>(user);
  if (count < 0) {
    if (uint64_t(-count) > m->position) return -1;
    m->position -= size_t(-count);
    return count;
  }
  const size_t left = m->size - m->position;
  const size_t n = uint64_t(count) < left ? size_t(count) : left;
  m->position += n;
  return OPJ_OFF_T(n);
}

OPJ_BOOL OpjSeek(OPJ_OFF_T position, void* user) {
  auto* m = static_cast<MemoryReader*>(user);
  if (position < 0 || uint64_t(position) > m->size) return OPJ_FALSE;
  m->position = size_t(position);
  return OPJ_TRUE;
}

void OpjSilent(const char*, void*) {}

bool IsJ2kCodestream(const uint8_t* d, size_t n) {
  return n >= 4 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51;
}

bool IsJp2File(const uint8_t* d, size_t n) {
  static constexpr uint8_t kSignature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return n >= 12 && std::memcmp(d, kSignature, 12) == 0;
}

// A component sample scaled to 8 bits.
inline uint8_t To8(int32_t v, const opj_image_comp_t& c) {
  int64_t value = v;
  if (c.sgnd) value += int64_t(1) << (c.prec - 1);
  const int64_t maximum = (int64_t(1) << c.prec) - 1;
  if (value < 0) value = 0;
  if (value > maximum) value = maximum;
  if (c.prec == 8) return uint8_t(value);
  return uint8_t((value * 255 + maximum / 2) / maximum);
}

bool ImageToRaster(const opj_image_t* image, Raster& raster) {
  if (!image || image->numcomps == 0 || !image->comps) return false;
  const int channels = image->numcomps >= 3 ? 3 : 1;
  const opj_image_comp_t& first = image->comps[0];
  for (int c = 0; c < channels; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data || comp.w != first.w || comp.h != first.h || comp.prec < 1 || comp.prec > 31) return false;
  }
  if (!raster.Allocate(first.w, first.h, channels)) return false;
  const size_t count = size_t(first.w) * first.h;
  uint8_t* out = raster.pixels.data();
  for (size_t i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c) *out++ = To8(image->comps[c].data[i], image->comps[c]);
  return true;
}

// OpenJPEG's objects, each released by its own destroy call on every path out, exceptions included.
struct OpjStreamDelete {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct OpjCodecDelete {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct OpjImageDelete {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// OpenJPEG decodes every component of the whole image into 32-bit samples before we see any: those
// are held to the budget from the header's geometry, before anything is decoded. A frame that only
// OpenJPEG decodes is therefore at most 64 Mi samples (a 4096 x 5120 mammogram is 20 Mi).
bool OpjImageWithinBudget(const opj_image_t* image) {
  if (!image || image->x1 <= image->x0 || image->y1 <= image->y0) return false;
  return WithinDecodeBudget(
      PictureBytes(image->y1 - image->y0, image->x1 - image->x0, image->numcomps, int64_t(sizeof(OPJ_INT32))));
}

bool DecodeJpeg2000(const uint8_t* data, size_t size, Raster& raster) {
  OPJ_CODEC_FORMAT format;
  if (IsJ2kCodestream(data, size))
    format = OPJ_CODEC_J2K;
  else if (IsJp2File(data, size))
    format = OPJ_CODEC_JP2;
  else
    return false;
  MemoryReader reader{data, size, 0};
  const std::unique_ptr<opj_stream_t, OpjStreamDelete> stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &reader, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), OpjRead);
  opj_stream_set_skip_function(stream.get(), OpjSkip);
  opj_stream_set_seek_function(stream.get(), OpjSeek);
  const std::unique_ptr<opj_codec_t, OpjCodecDelete> codec(opj_create_decompress(format));
  if (!codec) return false;
  opj_set_info_handler(codec.get(), OpjSilent, nullptr);
  opj_set_warning_handler(codec.get(), OpjSilent, nullptr);
  opj_set_error_handler(codec.get(), OpjSilent, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return false;
  opj_image_t* header = nullptr;
  const bool headerRead = opj_read_header(stream.get(), codec.get(), &header);
  const std::unique_ptr<opj_image_t, OpjImageDelete> image(header);
  if (!headerRead || !OpjImageWithinBudget(image.get())) return false;
  return opj_decode(codec.get(), stream.get(), image.get()) && opj_end_decompress(codec.get(), stream.get()) &&
         ImageToRaster(image.get(), raster);
}

// ---- Writing ----

PixelRows RowsOf(const Raster& raster) {
  PixelRows rows;
  rows.top = raster.pixels.data();
  rows.stride = ptrdiff_t(size_t(raster.width) * size_t(raster.channels));
  rows.width = raster.width;
  rows.height = raster.height;
  rows.channels = raster.channels;
  rows.bgr = false;
  return rows;
}

void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Appends one chunk (ISO/IEC 15948 5.3): length, type, data, CRC of type and data.
void AppendChunk(ByteBuffer& out, const char type[4], const uint8_t* data, size_t size) {
  uint8_t head[8];
  PutBig32(head, uint32_t(size));
  std::memcpy(head + 4, type, 4);
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), data, data + size);
  uint32_t crc = libdeflate_crc32(0, type, 4);
  crc = libdeflate_crc32(crc, data, size);
  uint8_t tail[4];
  PutBig32(tail, crc);
  out.insert(out.end(), tail, tail + 4);
}

// ISO/IEC 15948 9.4: the Paeth predictor of x from its left (a), upper (b) and upper-left (c)
// neighbours, written without branches: p - a = b - c, p - b = a - c, p - c = a + b - 2c.
struct CompressorDelete {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Rendered medical images are smooth: per row the Up or the Paeth filter, whichever leaves the
// smaller values, then one zlib stream at libdeflate's fast level.
bool WritePng(const PixelRows& p, ByteBuffer& out) {
  const size_t rowBytes = size_t(p.width) * size_t(p.channels);
  // The picture is within the budget (EncodePixels): the filtered rows are one byte a row more.
  const uint64_t filteredBytes = (uint64_t(rowBytes) + 1) * p.height;
  if (filteredBytes > SIZE_MAX) return false;
  // Every byte of these is written before it is read: none is cleared first.
  std::unique_ptr<uint8_t[]> filtered(new uint8_t[size_t(filteredBytes)]);
  // Two rows swapped into RGB order (kept for the next row's Paeth), one Paeth candidate, zeros above
  // the first row. A gray row is filtered where it lies.
  std::unique_ptr<uint8_t[]> work(new uint8_t[4 * rowBytes]);
  uint8_t* swapped[2] = {work.get(), work.get() + rowBytes};
  uint8_t* paeth = work.get() + 2 * rowBytes;
  uint8_t* zeros = work.get() + 3 * rowBytes;
  std::memset(zeros, 0, rowBytes);
  const uint8_t* above = zeros;
  const size_t bpp = size_t(p.channels);
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* current = p.Row(y);
    if (p.channels == 3 && p.bgr) {
      uint8_t* rgb = swapped[y & 1];
      for (size_t x = 0; x < rowBytes; x += 3) {
        rgb[x] = current[x + 2];
        rgb[x + 1] = current[x + 1];
        rgb[x + 2] = current[x];
      }
      current = rgb;
    }
    uint8_t* line = filtered.get() + size_t(y) * (rowBytes + 1);
    const png::RowCosts costs = png::FilterRow(current, above, rowBytes, bpp, line + 1, paeth);
    const bool usePaeth = costs.paeth < costs.up;
    line[0] = usePaeth ? 4 : 2;
    if (usePaeth) std::memcpy(line + 1, paeth, rowBytes);
    above = current;
  }
  work.reset();

  const std::unique_ptr<libdeflate_compressor, CompressorDelete> compressor(libdeflate_alloc_compressor(2));
  if (!compressor) throw std::bad_alloc();
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size_t(filteredBytes));
  std::unique_ptr<uint8_t[]> stream(new uint8_t[bound]);
  const size_t streamBytes =
      libdeflate_zlib_compress(compressor.get(), filtered.get(), size_t(filteredBytes), stream.get(), bound);
  if (streamBytes == 0) return false;
  filtered.reset();

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  constexpr size_t kChunk = size_t(1) << 30;  // chunk lengths stay below 2^31
  out.clear();
  out.reserve(8 + 25 + streamBytes + 12 * (streamBytes / kChunk + 1) + 12);
  out.insert(out.end(), kSignature, kSignature + 8);
  uint8_t header[13];
  PutBig32(header, p.width);
  PutBig32(header + 4, p.height);
  header[8] = 8;                             // bits per sample
  header[9] = p.channels == 1 ? 0 : 2;       // gray or truecolour
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
  AppendChunk(out, "IHDR", header, sizeof header);
  for (size_t at = 0; at < streamBytes; at += kChunk)
    AppendChunk(out, "IDAT", stream.get() + at, std::min(kChunk, streamBytes - at));
  AppendChunk(out, "IEND", nullptr, 0);
  return true;
}

// A destination that appends the compressed bytes to a ByteBuffer through a fixed chunk: nothing is
// allocated by the library for it, so nothing of it can be left behind when compression fails.
struct JpegBufferDestination {
  jpeg_destination_mgr manager{};  // first: the library's pointer to it is a pointer to the whole
  ByteBuffer* out = nullptr;
  JOCTET chunk[16384];
};

void JpegStartChunk(j_compress_ptr info) {
  auto* d = reinterpret_cast<JpegBufferDestination*>(info->dest);
  d->manager.next_output_byte = d->chunk;
  d->manager.free_in_buffer = sizeof d->chunk;
}

// libjpeg-turbo is C: an exception must not unwind through it. A failed allocation becomes the
// library's error exit, taken once the exception is over.
void JpegAppendChunk(j_compress_ptr info, size_t count) {
  auto* d = reinterpret_cast<JpegBufferDestination*>(info->dest);
  bool grown = true;
  try {
    d->out->insert(d->out->end(), d->chunk, d->chunk + count);
  } catch (...) {
    grown = false;
  }
  if (!grown) info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
}

boolean JpegEmptyChunk(j_compress_ptr info) {
  JpegAppendChunk(info, sizeof reinterpret_cast<JpegBufferDestination*>(info->dest)->chunk);
  JpegStartChunk(info);
  return TRUE;
}

void JpegEndChunks(j_compress_ptr info) {
  auto* d = reinterpret_cast<JpegBufferDestination*>(info->dest);
  JpegAppendChunk(info, sizeof d->chunk - d->manager.free_in_buffer);
}

bool CompressJpeg(jpeg_compress_struct& info, JpegError& error, JpegBufferDestination& destination,
                  const PixelRows& p) {
  if (setjmp(error.jump)) return false;
  jpeg_create_compress(&info);
  destination.manager.init_destination = JpegStartChunk;
  destination.manager.empty_output_buffer = JpegEmptyChunk;
  destination.manager.term_destination = JpegEndChunks;
  info.dest = &destination.manager;
  info.image_width = p.width;
  info.image_height = p.height;
  info.input_components = p.channels;
  info.in_color_space = p.channels == 1 ? JCS_GRAYSCALE : p.bgr ? JCS_EXT_BGR : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);  // baseline tables at quality 0.95
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library only reads the rows it is given.
    JSAMPROW row = const_cast<JSAMPROW>(p.Row(info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

bool WriteJpeg(const PixelRows& p, ByteBuffer& out) {
  out.clear();
  JpegBufferDestination destination;
  destination.out = &out;
  JpegCompressor jpeg;
  const bool ok = CompressJpeg(jpeg.info, jpeg.error, destination, p);
  return ok && out.size() >= 2 && out[0] == 0xFF && out[1] == 0xD8;
}

}  // namespace

bool EncodeImageFile(const uint8_t* data, size_t size, ImageFormat format, ByteBuffer& out) {
  if (!data || size == 0) return false;
  Raster raster;
  const bool decoded = DecodeBmp(data, size, raster) || DecodePng(data, size, raster) ||
                       DecodeJpeg(data, size, raster) || DecodeJpeg2000(data, size, raster);
  if (!decoded) return false;
  return EncodePixels(RowsOf(raster), format, out);
}

bool EncodePixels(const PixelRows& pixels, ImageFormat format, ByteBuffer& out) {
  if (!pixels.top || pixels.width == 0 || pixels.height == 0 || (pixels.channels != 1 && pixels.channels != 3))
    return false;
  if (!WithinDecodeBudget(PictureBytes(pixels.height, pixels.width, pixels.channels, 1))) return false;
  return format == ImageFormat::jpeg ? WriteJpeg(pixels, out) : WritePng(pixels, out);
}

}  // namespace platform
