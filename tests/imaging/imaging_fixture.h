#pragma once
// Small DICOM files built in code for the imaging tests, and a reader of the bitmaps they render to.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"
#include "support/dicom_writer.h"

namespace imaging_test {

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";

// Loads a PS3.10 file made of a preamble for `transferSyntax` and the data set `body`.
inline DicomFile LoadBody(const ByteBuffer& body, const std::string& transferSyntax = kExplicitLittle) {
  DicomFile file;
  file.bytes = testing_dicom::Concat(testing_dicom::Preamble(transferSyntax), body);
  file.fileSize = file.bytes.size();
  LoadDicomBytes(file);
  return file;
}

// The Image Pixel attributes of a test image; text fields left empty are not written.
struct ImageAttributes {
  int rows = 1;
  int columns = 1;
  int samples = 1;
  int bitsAllocated = 16;
  int bitsStored = -1;  // -1: not written
  int pixelRepresentation = 0;
  int planarConfiguration = -1;
  std::string photometric = "MONOCHROME2";
  std::string frames, center, width, intercept, slope;
  ByteBuffer pixels;
};

// Writes the attributes in tag order; `beforePixels` runs just before PixelData (for palettes).
template <typename Extra>
ByteBuffer ImageBody(const ImageAttributes& a, bool bigEndian, Extra beforePixels) {
  testing_dicom::Writer w(true, bigEndian);
  w.US(0x0028, 0x0002, {uint16_t(a.samples)});
  w.Text(0x0028, 0x0004, "CS", a.photometric);
  if (a.planarConfiguration >= 0) w.US(0x0028, 0x0006, {uint16_t(a.planarConfiguration)});
  if (!a.frames.empty()) w.Text(0x0028, 0x0008, "IS", a.frames);
  w.US(0x0028, 0x0010, {uint16_t(a.rows)}).US(0x0028, 0x0011, {uint16_t(a.columns)});
  w.US(0x0028, 0x0100, {uint16_t(a.bitsAllocated)});
  if (a.bitsStored >= 0) w.US(0x0028, 0x0101, {uint16_t(a.bitsStored)});
  w.US(0x0028, 0x0103, {uint16_t(a.pixelRepresentation)});
  if (!a.center.empty()) w.Text(0x0028, 0x1050, "DS", a.center);
  if (!a.width.empty()) w.Text(0x0028, 0x1051, "DS", a.width);
  if (!a.intercept.empty()) w.Text(0x0028, 0x1052, "DS", a.intercept);
  if (!a.slope.empty()) w.Text(0x0028, 0x1053, "DS", a.slope);
  beforePixels(w);
  w.Bytes(0x7FE0, 0x0010, a.bitsAllocated == 8 ? "OB" : "OW", a.pixels);
  return w.bytes;
}

inline ByteBuffer ImageBody(const ImageAttributes& a, bool bigEndian = false) {
  return ImageBody(a, bigEndian, [](testing_dicom::Writer&) {});
}

inline ByteBuffer Le16(std::vector<int> values) {
  ByteBuffer out;
  for (int v : values) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(unsigned(v) >> 8));
  }
  return out;
}

inline uint32_t Get32(const ByteBuffer& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The pixel rows of a rendered bitmap, top row first, padding removed (BGR triplets for 24 bits).
inline std::vector<std::vector<uint8_t>> BitmapRows(const ByteBuffer& bmp) {
  std::vector<std::vector<uint8_t>> rows;
  if (bmp.size() < 54) return rows;
  uint32_t width = Get32(bmp, 18), height = Get32(bmp, 22), offset = Get32(bmp, 10);
  uint32_t bytesPerPixel = (bmp[28] | bmp[29] << 8) / 8;
  size_t stride = (size_t(width) * bytesPerPixel + 3) & ~size_t(3);
  for (uint32_t r = 0; r < height; ++r) {
    size_t at = offset + size_t(height - 1 - r) * stride;
    if (at + stride > bmp.size()) return {};
    rows.emplace_back(bmp.begin() + long(at), bmp.begin() + long(at + width * bytesPerPixel));
  }
  return rows;
}

// True when every padding byte at the end of each row is 0.
inline bool PaddingIsZero(const ByteBuffer& bmp) {
  uint32_t width = Get32(bmp, 18), height = Get32(bmp, 22), offset = Get32(bmp, 10);
  uint32_t bytesPerPixel = (bmp[28] | bmp[29] << 8) / 8;
  size_t used = size_t(width) * bytesPerPixel, stride = (used + 3) & ~size_t(3);
  for (uint32_t r = 0; r < height; ++r)
    for (size_t i = used; i < stride; ++i)
      if (bmp[offset + r * stride + i] != 0) return false;
  return true;
}

}  // namespace imaging_test
