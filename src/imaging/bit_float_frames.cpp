#include "imaging/bit_float_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "imaging/bitmap.h"
#include "imaging/picture_budget.h"

namespace {

// The bytes of the pixel data value that the file holds: the value, cut at the end of the data.
uint64_t HeldValueLength(const DicomFile& file, const DicomElement& pixelData) {
  if (pixelData.valueOffset > file.DataSize()) return 0;
  return std::min<uint64_t>(pixelData.length, file.DataSize() - pixelData.valueOffset);
}

// Bytes [from, from + count) of the pixel data value, from memory or the file; the caller has
// checked that they lie within the held value.
bool ReadValueBytes(const DicomFile& file, const DicomElement& pixelData, uint64_t from, uint64_t count,
                    ByteBuffer& out) {
  out.clear();
  DataReader reader(file);
  return reader.Append(pixelData.valueOffset + from, count, out);
}

// t already scaled to 0..255: half up; NaN gives 0.
inline uint8_t ClampRound(double t) {
  if (!(t >= 0)) return 0;
  if (t > 255) return 255;
  return uint8_t(t + 0.5);
}

inline uint8_t ClampTruncate(double t) {
  if (!(t > 0)) return 0;
  if (t > 255) return 255;
  return uint8_t(t);
}

// Sample k of a frame of float (T float) or double float (T double) values in the given byte order.
template <typename T>
double ReadFloat(const uint8_t* samples, size_t k, bool bigEndian) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, samples + k * sizeof(T), sizeof(T));
  if (bigEndian) std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return double(value);
}

// The grayscale of one frame of float values. Rescale applies; the tables of a Modality or VOI LUT
// Sequence index integer values and are not used.
template <typename T>
void MapFloats(const ImageDescription& d, const uint8_t* samples, bool bigEndian, uint8_t* pixels, uint64_t stride) {
  const size_t columns = size_t(d.columns), rows = size_t(d.rows), count = rows * columns;
  const double slope = d.rescaleSlope, intercept = d.rescaleIntercept;
  auto value = [&](size_t k) { return ReadFloat<T>(samples, k, bigEndian) * slope + intercept; };
  const uint8_t flip = d.photometric == "MONOCHROME1" ? 255 : 0;

  // NaN and the infinities have no place on a window or in a value range: they are drawn black.
  const bool sigmoid = d.hasWindow && d.voiFunction == VoiFunction::sigmoid;
  double low = 0, high = 0;
  if (d.hasWindow) {
    // PS3.3 C.11.2.1.3.2: LINEAR_EXACT, also where the file says LINEAR. The half-unit terms of
    // LINEAR (C.11.2.1.2.1) place integer stored values; on floats they would move a window of
    // centre 0.5 and width 1 over [0, 1] values to a threshold at 0.
    low = d.windowCenter - d.windowWidth / 2;
    high = d.windowCenter + d.windowWidth / 2;
  } else {
    low = 1e300;
    high = -1e300;
    for (size_t k = 0; k < count; ++k) {
      const double v = value(k);
      if (!std::isfinite(v)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  double divisor = high - low;
  if (!(divisor > 0)) divisor = 1;

  size_t k = 0;
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = pixels + (rows - 1 - r) * stride;
    for (size_t c = 0; c < columns; ++c, ++k) {
      const double v = value(k);
      if (!std::isfinite(v)) {
        row[c] = 0;
      } else if (sigmoid) {
        // PS3.3 C.11.2.1.3.1, cut to its integer part as for integer samples.
        row[c] = uint8_t(ClampTruncate(255 / (1 + std::exp(-4 * (v - d.windowCenter) / d.windowWidth))) ^ flip);
      } else {
        row[c] = uint8_t(ClampRound((v - low) / divisor * 255) ^ flip);
      }
    }
  }
}

}  // namespace

namespace {

// The frame's bits as the value holds them, from `firstBit` on (counted from the start of `bytes`),
// 0 black and 1 white (inverted for MONOCHROME1); bits past `bytes` are 0.
bool RenderBits(const ImageDescription& d, std::span<const uint8_t> bytes, uint64_t firstBit, ByteBuffer& out) {
  ByteBuffer bitmap;
  if (!StartBitmap(bitmap, RenderedImageSize(d), d.columns, d.rows, 8)) return false;
  uint8_t* pixels = bitmap.data() + BitmapPixelOffset(8);
  const uint64_t stride = BitmapStride(d.columns, 1);
  const uint8_t one = d.photometric == "MONOCHROME1" ? 0 : 255;
  const size_t columns = size_t(d.columns), rows = size_t(d.rows);
  uint64_t bit = firstBit;
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = pixels + (rows - 1 - r) * stride;
    for (size_t c = 0; c < columns; ++c, ++bit) {
      // PS3.5 8.1.1: the first pixel is the least significant bit of the first byte.
      const uint64_t at = bit >> 3;
      const bool set = at < bytes.size() && (bytes[size_t(at)] >> (bit & 7) & 1) != 0;
      row[c] = set ? one : uint8_t(255 - one);
    }
  }
  out.swap(bitmap);
  return true;
}

// One frame of float (`wide` false) or double float values in the given byte order.
bool RenderFloats(const ImageDescription& d, const uint8_t* samples, bool wide, bool bigEndian, ByteBuffer& out) {
  ByteBuffer bitmap;
  if (!StartBitmap(bitmap, RenderedImageSize(d), d.columns, d.rows, 8)) return false;
  uint8_t* pixels = bitmap.data() + BitmapPixelOffset(8);
  const uint64_t stride = BitmapStride(d.columns, 1);
  if (wide)
    MapFloats<double>(d, samples, bigEndian, pixels, stride);
  else
    MapFloats<float>(d, samples, bigEndian, pixels, stride);
  out.swap(bitmap);
  return true;
}

}  // namespace

bool RenderBitFrame(const DicomFile& file, const ImageDescription& d, int32_t frameIndex, ByteBuffer& out) {
  if (!PictureWithinBudget(d) || ClassifyImage(d) != ImageClass::grayscale || !HasBitSamples(d)) return false;
  if (frameIndex < 0 || frameIndex >= StoredBitFrames(d)) return false;
  const uint64_t frameBits = uint64_t(d.rows) * uint64_t(d.columns);
  // Within the value's bits (StoredBitFrames), so below 2^35.
  const uint64_t firstBit = uint64_t(frameIndex) * frameBits;
  const uint64_t held = HeldValueLength(file, *d.pixelData);
  // PS3.5 7.3: a big endian file's OW value is 16-bit words, each with its low byte second; as for
  // overlay data, the bits run from the low byte of each word.
  const uint64_t swap = d.pixelData->bigEndianValue && d.pixelData->HasVr("OW") ? 1 : 0;
  const uint64_t from = (firstBit / 8) & ~swap;
  const uint64_t to = std::min<uint64_t>(((firstBit + frameBits + 7) / 8 + swap) & ~swap, held);
  if (to <= from || (swap == 0 && to < (firstBit + frameBits + 7) / 8)) return false;
  ByteBuffer bytes;
  if (!ReadValueBytes(file, *d.pixelData, from, to - from, bytes)) return false;
  if (swap) {
    // The words' bytes put in the order of their bits; a word the value cuts in half keeps its
    // missing byte as 0.
    ByteBuffer ordered(bytes.size() + (bytes.size() & 1));
    for (size_t i = 0; i < ordered.size(); ++i) ordered[i] = (i ^ 1) < bytes.size() ? bytes[i ^ 1] : 0;
    bytes.swap(ordered);
  }
  return RenderBits(d, bytes, firstBit - 8 * from, out);
}

bool RenderFloatFrame(const DicomFile& file, const ImageDescription& d, int32_t frameIndex, ByteBuffer& out) {
  if (!PictureWithinBudget(d) || ClassifyImage(d) != ImageClass::grayscale) return false;
  if (d.sampleFormat == SampleFormat::integer || frameIndex < 0) return false;
  const bool wide = d.sampleFormat == SampleFormat::float64;
  const uint64_t frameBytes = uint64_t(d.rows) * uint64_t(d.columns) * (wide ? 8 : 4);  // within the budget
  const uint64_t held = HeldValueLength(file, *d.pixelData);
  // Whole frames only: a value whose length is no multiple of the sample size ends in a part that
  // is never read.
  if (uint64_t(frameIndex) >= held / frameBytes) return false;
  // Only this frame's bytes are read, from memory or the file.
  const uint64_t start = uint64_t(frameIndex) * frameBytes;
  ByteBuffer copy;
  const uint8_t* samples = file.Resident(d.pixelData->valueOffset + start, frameBytes);
  if (!samples) {
    if (!ReadValueBytes(file, *d.pixelData, start, frameBytes, copy)) return false;
    samples = copy.data();
  }
  return RenderFloats(d, samples, wide, d.pixelData->bigEndianValue, out);
}
