#include "imaging/encode_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/decoders.h"
#include "decoded_image.h"
#include "imaging/render_frame.h"
#include "imaging_fixture.h"

using namespace imaging_test;

namespace {

ByteBuffer RenderBody(const ByteBuffer& body) {
  DicomFile file = LoadBody(body);
  ImageDescription d;
  ByteBuffer bmp;
  if (DescribeImage(file, file.elements, d)) RenderNativeFrame(file, d, 0, bmp);
  return bmp;
}

// The bitmap's pixels top row first, as RGB for 24-bit bitmaps.
std::vector<uint8_t> BitmapPixels(const ByteBuffer& bmp) {
  std::vector<uint8_t> pixels;
  bool colour = bmp[28] == 24;
  for (const auto& row : BitmapRows(bmp)) {
    if (!colour) {
      pixels.insert(pixels.end(), row.begin(), row.end());
    } else {
      for (size_t i = 0; i + 2 < row.size(); i += 3) {
        pixels.push_back(row[i + 2]);
        pixels.push_back(row[i + 1]);
        pixels.push_back(row[i]);
      }
    }
  }
  return pixels;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

ImageAttributes Smooth16(int size) {
  ImageAttributes a;
  a.rows = a.columns = size;
  std::vector<int> values;
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) values.push_back(int(1000 + 800 * std::sin(r / 9.0) + 600 * std::cos(c / 13.0)));
  a.pixels = Le16(values);
  return a;
}

ImageAttributes SmoothRgb(int size) {
  ImageAttributes a;
  a.samples = 3;
  a.bitsAllocated = 8;
  a.photometric = "RGB";
  a.rows = a.columns = size;
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) {
      a.pixels.push_back(uint8_t(128 + 100 * std::sin(r / 11.0)));
      a.pixels.push_back(uint8_t(128 + 100 * std::cos(c / 7.0)));
      a.pixels.push_back(uint8_t((r + c) * 255 / (2 * size)));
    }
  return a;
}

ImageAttributes Odd(int rows, int columns, int samples) {
  ImageAttributes a;
  a.rows = rows;
  a.columns = columns;
  a.samples = samples;
  a.bitsAllocated = 8;
  a.photometric = samples == 3 ? "YBR_FULL" : "MONOCHROME1";
  for (int i = 0; i < rows * columns * samples; ++i) a.pixels.push_back(uint8_t(i * 37 + 11));
  return a;
}

}  // namespace

TEST(EncodeImage, PngHoldsExactlyTheBitmapsPixels) {
  const ImageAttributes cases[] = {Smooth16(37), Odd(3, 5, 1), Odd(7, 3, 3), Odd(1, 1, 1), SmoothRgb(19)};
  for (const ImageAttributes& a : cases) {
    ByteBuffer bmp = RenderBody(ImageBody(a));
    ASSERT_FALSE(bmp.empty());
    ByteBuffer png;
    ASSERT_TRUE(EncodeImage(bmp.data(), bmp.size(), ImageFormat::png, png));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(0, std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(0, std::memcmp(png.data() + 12, "IHDR", 4));  // the first chunk
    EXPECT_EQ(png[24], 8);                                  // bit depth
    EXPECT_EQ(png[25], a.samples == 3 ? 2 : 0);             // RGB or gray, no palette, no alpha
    DecodedImage decoded;
    ASSERT_TRUE(DecodePngFile(png, decoded));
    EXPECT_EQ(decoded.width, uint32_t(a.columns));
    EXPECT_EQ(decoded.height, uint32_t(a.rows));
    EXPECT_EQ(decoded.pixels, BitmapPixels(bmp)) << a.rows << "x" << a.columns;
  }
}

TEST(EncodeImage, JpegBeginsWithSoiAndStaysCloseToTheBitmap) {
  const ImageAttributes cases[] = {Smooth16(64), SmoothRgb(64)};
  for (const ImageAttributes& a : cases) {
    ByteBuffer bmp = RenderBody(ImageBody(a));
    ByteBuffer jpeg;
    ASSERT_TRUE(EncodeImage(bmp.data(), bmp.size(), ImageFormat::jpeg, jpeg));
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    DecodedImage decoded;
    ASSERT_TRUE(DecodeJpegFile(jpeg, decoded));
    EXPECT_EQ(decoded.channels, a.samples);
    EXPECT_EQ(decoded.width, uint32_t(a.columns));
    EXPECT_GE(Psnr(decoded.pixels, BitmapPixels(bmp)), 40.0) << a.samples;
  }
}

TEST(EncodeImage, RefusesWhatIsNotAnImage) {
  const ByteBuffer cases[] = {
      {},
      {'B', 'M', 0, 0},
      ByteBuffer(100, 0x42),
      {0xFF, 0xD8, 0xFF, 0xD9},
      {0xFF, 0x4F, 0xFF, 0x51, 0, 0},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13},
  };
  for (const ByteBuffer& input : cases) {
    ByteBuffer out;
    EXPECT_FALSE(EncodeImage(input.data(), input.size(), ImageFormat::png, out)) << input.size();
    EXPECT_FALSE(EncodeImage(input.data(), input.size(), ImageFormat::jpeg, out)) << input.size();
  }
}

TEST(EncodeImage, TruncatedBitmapIsRefused) {
  ByteBuffer bmp = RenderBody(ImageBody(Smooth16(16)));
  bmp.resize(bmp.size() - 1);
  ByteBuffer out;
  EXPECT_FALSE(EncodeImage(bmp.data(), bmp.size(), ImageFormat::png, out));
}

TEST(EncodeImage, ReencodesItsOwnPngAndJpeg) {
  ByteBuffer bmp = RenderBody(ImageBody(SmoothRgb(24)));
  ByteBuffer png, jpeg, again;
  ASSERT_TRUE(EncodeImage(bmp.data(), bmp.size(), ImageFormat::png, png));
  ASSERT_TRUE(EncodeImage(png.data(), png.size(), ImageFormat::png, again));
  DecodedImage first, second;
  ASSERT_TRUE(DecodePngFile(png, first));
  ASSERT_TRUE(DecodePngFile(again, second));
  EXPECT_EQ(first.pixels, second.pixels);
  ASSERT_TRUE(EncodeImage(bmp.data(), bmp.size(), ImageFormat::jpeg, jpeg));
  ASSERT_TRUE(EncodeImage(jpeg.data(), jpeg.size(), ImageFormat::png, again));
  ASSERT_TRUE(DecodePngFile(again, second));
  EXPECT_EQ(second.channels, 3);
}

// The encoders read a rendered bitmap's rows in place (bottom-up, blue first); any other bitmap is
// decoded first. Both ways must give one picture: the same PNG pixels, and the very same JPEG, which
// a colour order or row order mixed up on either way would change.
TEST(EncodeImage, BitmapRowsInPlaceEncodeAsTheDecodedBitmapDoes) {
  const ByteBuffer bitmaps[] = {RenderBody(ImageBody(Smooth16(37))), RenderBody(ImageBody(SmoothRgb(29))),
                                RenderBody(ImageBody(Odd(3, 5, 3)))};
  for (const ByteBuffer& bmp : bitmaps) {
    ASSERT_FALSE(bmp.empty());
    // The same pixels stored top-down (a negative height): this layout is decoded, not read in place.
    ByteBuffer topDown(bmp.begin(), bmp.begin() + ptrdiff_t(Get32(bmp, 10)));
    const uint32_t height = Get32(bmp, 22);
    const uint32_t negative = uint32_t(-int64_t(height));
    for (int i = 0; i < 4; ++i) topDown[22 + size_t(i)] = uint8_t(negative >> (8 * i));
    const size_t stride = (bmp.size() - topDown.size()) / height;
    for (uint32_t r = 0; r < height; ++r) {
      const auto row = bmp.begin() + ptrdiff_t(Get32(bmp, 10) + (height - 1 - r) * stride);
      topDown.insert(topDown.end(), row, row + ptrdiff_t(stride));
    }
    ByteBuffer png, pngTopDown, jpeg, jpegOfPng;
    ASSERT_TRUE(EncodeImage(bmp.data(), bmp.size(), ImageFormat::png, png));
    ASSERT_TRUE(EncodeImage(topDown.data(), topDown.size(), ImageFormat::png, pngTopDown));
    DecodedImage a, b;
    ASSERT_TRUE(DecodePngFile(png, a));
    ASSERT_TRUE(DecodePngFile(pngTopDown, b));
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.pixels, BitmapPixels(bmp));
    // The PNG's pixels are decoded (red first, top row first) before they are encoded as JPEG.
    ASSERT_TRUE(EncodeImage(bmp.data(), bmp.size(), ImageFormat::jpeg, jpeg));
    ASSERT_TRUE(EncodeImage(png.data(), png.size(), ImageFormat::jpeg, jpegOfPng));
    EXPECT_EQ(jpeg, jpegOfPng);
  }
}

namespace {

ByteBuffer ReadData(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/" + name, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// JPEG 2000 frames the own decoder does not take go to the platform component; here its decode
// (OpenJPEG) is checked against the own decoder on lossless 8-bit gray streams, codestream and JP2.
TEST(EncodeImage, DecodesJpeg2000CodestreamsAndJp2Files) {
  for (const char* name : {"jpeg2000/gray8_levels5.j2k", "jpeg2000/gray8_jp2.jp2", "jpeg2000/gray8_lrcp.j2k"}) {
    const ByteBuffer stream = ReadData(name);
    ASSERT_FALSE(stream.empty()) << name;
    ByteBuffer png;
    ASSERT_TRUE(EncodeImage(stream.data(), stream.size(), ImageFormat::png, png)) << name;
    DecodedImage decoded;
    ASSERT_TRUE(DecodePngFile(png, decoded)) << name;
    EXPECT_EQ(decoded.channels, 1) << name;
    ByteBuffer own;
    const FrameGeometry geometry{
        .rows = int32_t(decoded.height), .columns = int32_t(decoded.width), .samplesPerPixel = 1, .bitsAllocated = 8};
    ASSERT_EQ(DecodeJpeg2000(stream, geometry, own), DecodeStatus::ok) << name;
    EXPECT_EQ(decoded.pixels, own) << name;
    ByteBuffer jpeg;
    ASSERT_TRUE(EncodeImage(stream.data(), stream.size(), ImageFormat::jpeg, jpeg)) << name;
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
  }
}

TEST(EncodeImage, ColourJpeg2000BecomesRgb) {
  const ByteBuffer stream = ReadData("jpeg2000/rgb8_53_rct.j2k");
  ByteBuffer png;
  ASSERT_TRUE(EncodeImage(stream.data(), stream.size(), ImageFormat::png, png));
  DecodedImage decoded;
  ASSERT_TRUE(DecodePngFile(png, decoded));
  EXPECT_EQ(decoded.channels, 3);
  ByteBuffer own;
  const FrameGeometry geometry{
      .rows = int32_t(decoded.height), .columns = int32_t(decoded.width), .samplesPerPixel = 3, .bitsAllocated = 8};
  ASSERT_EQ(DecodeJpeg2000(stream, geometry, own), DecodeStatus::ok);
  EXPECT_EQ(decoded.pixels, own);
}

TEST(EncodeImage, Jpeg2000MainHeaderAloneFails) {
  ByteBuffer stream = ReadData("jpeg2000/gray8_levels5.j2k");
  stream.resize(60);  // the main header only
  ByteBuffer png;
  EXPECT_FALSE(EncodeImage(stream.data(), stream.size(), ImageFormat::png, png));
}

// Damaged inputs of every kind the component takes: no read outside the input (run under the
// sanitizers), only success or failure.
TEST(EncodeImage, SurvivesCorruptedInputs) {
  ByteBuffer gray = RenderBody(ImageBody(Smooth16(23)));
  ByteBuffer colour = RenderBody(ImageBody(SmoothRgb(9)));
  ByteBuffer png, jpeg;
  ASSERT_TRUE(EncodeImage(colour.data(), colour.size(), ImageFormat::png, png));
  ASSERT_TRUE(EncodeImage(colour.data(), colour.size(), ImageFormat::jpeg, jpeg));
  const ByteBuffer j2k = ReadData("jpeg2000/gray8_levels5.j2k");
  uint32_t seed = 20261216;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const ByteBuffer* original : std::initializer_list<const ByteBuffer*>{&gray, &colour, &png, &jpeg, &j2k}) {
    for (int round = 0; round < 60; ++round) {
      ByteBuffer damaged = *original;
      const int changes = 1 + int(next() % 4);
      for (int c = 0; c < changes; ++c) {
        // Mostly the headers, where sizes and offsets live.
        const size_t limit = next() % 2 ? std::min<size_t>(damaged.size(), 64) : damaged.size();
        damaged[next() % limit] = uint8_t(next() >> 24);
      }
      if (next() % 3 == 0) damaged.resize(next() % damaged.size());
      ByteBuffer out;
      EncodeImage(damaged.data(), damaged.size(), ImageFormat::png, out);
      EncodeImage(damaged.data(), damaged.size(), ImageFormat::jpeg, out);
    }
  }
}
