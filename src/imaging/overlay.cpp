#include "imaging/overlay.h"

#include <algorithm>
#include <string_view>

#include "base/decode_budget.h"
#include "dicom/values.h"
#include "imaging/bitmap.h"
#include "imaging/image_description.h"

namespace {

constexpr uint16_t kOverlayRows = 0x0010;
constexpr uint16_t kOverlayColumns = 0x0011;
constexpr uint16_t kNumberOfFramesInOverlay = 0x0015;
constexpr uint16_t kImageFrameOrigin = 0x0051;
constexpr uint16_t kOverlayBitsAllocated = 0x0100;
constexpr uint16_t kOverlayBitPosition = 0x0102;
constexpr uint16_t kOverlayData = 0x3000;

// Where one overlay's bits come from.
struct OverlaySource {
  int32_t columns = 0, rows = 0;
  int32_t frames = 0;                  // renderable frames, at least 1
  int32_t origin = 0;                  // image frame of overlay frame 0
  const DicomElement* data = nullptr;  // OverlayData, or none for bits in the pixel data
  // Bits in the pixel data: the image's description and the bit of each sample.
  ImageDescription image;
  int32_t bitPosition = 0;
};

int32_t ImageFrames(const DicomFile& file, ImageDescription& image) {
  if (!DescribeImage(file, file.elements, image)) return 0;
  return std::max(image.numberOfFrames, 1);
}

bool FindOverlay(const DicomFile& file, uint16_t group, OverlaySource& source) {
  source = OverlaySource{};
  source.rows = FirstInteger(file, group, kOverlayRows);
  source.columns = FirstInteger(file, group, kOverlayColumns);
  if (source.columns < 1 || source.rows < 1) return false;
  const uint64_t planeBits = uint64_t(source.rows) * uint64_t(source.columns);
  const int32_t declared = std::max(FirstInteger(file, group, kNumberOfFramesInOverlay), 1);
  source.origin = std::max(FirstInteger(file, group, kImageFrameOrigin), 1) - 1;
  ImageDescription image;
  const int32_t imageFrames = ImageFrames(file, image);
  // PS3.3 C.9.2.1.2: overlay frames lie on image frames; a count past the image's frames is cut.
  int64_t frames = declared;
  // Without an image there is nothing to lie on: one plane, as the count cannot be checked.
  frames = imageFrames > 0 ? std::min<int64_t>(frames, std::max<int64_t>(int64_t(imageFrames) - source.origin, 1)) : 1;

  if (const DicomElement* data = FindElement(file, group, kOverlayData)) {
    if (data->encapsulated) return false;
    const uint64_t bits = uint64_t(data->length) * 8;
    if (bits < planeBits) return false;
    frames = std::min<int64_t>(frames, int64_t(bits / planeBits));
    source.data = data;
    source.frames = int32_t(std::max<int64_t>(frames, 1));
    return true;
  }

  // Overlay in the pixel data's high bits: a native grayscale image at least as large as the plane,
  // with OverlayBitsAllocated equal to its BitsAllocated and a bit position inside the sample.
  if (imageFrames == 0 || image.encapsulated || ClassifyImage(image) != ImageClass::grayscale ||
      image.numberOfFrames < 1)
    return false;
  const int32_t overlayBits = FirstInteger(file, group, kOverlayBitsAllocated);
  const int32_t position = FirstInteger(file, group, kOverlayBitPosition);
  if (overlayBits != image.bitsAllocated || overlayBits < 8 || overlayBits > 16) return false;
  if (position < 0 || position >= image.bitsAllocated) return false;
  if (source.rows > image.rows || source.columns > image.columns) return false;
  const uint64_t frameBytes = NativeFrameBytes(image);
  if (frameBytes == 0 || frameBytes > image.pixelData->length) return false;
  const int64_t stored = int64_t(image.pixelData->length / frameBytes);
  if (source.origin >= stored) return false;
  frames = std::min<int64_t>(frames, stored - source.origin);
  source.frames = int32_t(std::max<int64_t>(frames, 1));
  source.image = image;
  source.bitPosition = position;
  return true;
}

}  // namespace

bool OverlayPresent(const DicomFile& file, uint16_t group, int32_t& columns, int32_t& rows) {
  OverlaySource source;
  const bool present = FindOverlay(file, group, source);
  columns = source.columns;
  rows = source.rows;
  return present;
}

int32_t OverlayFrameCount(const DicomFile& file, uint16_t group) {
  OverlaySource source;
  return FindOverlay(file, group, source) ? source.frames : 0;
}

int32_t OverlayImageFrame(const DicomFile& file, uint16_t group, int32_t frame) {
  OverlaySource source;
  FindOverlay(file, group, source);
  return source.origin + frame;
}

uint64_t OverlayImageSize(int32_t columns, int32_t rows) {
  if (columns <= 0 || rows <= 0) return BitmapPixelOffset(8);
  return BitmapFileSize(columns, rows, 8);
}

bool RenderOverlay(const DicomFile& file, uint16_t group, ByteBuffer& out, int32_t& columns, int32_t& rows) {
  return RenderOverlayFrame(file, group, 0, out, columns, rows);
}

bool RenderOverlayFrame(const DicomFile& file, uint16_t group, int32_t frame, ByteBuffer& out, int32_t& columns,
                        int32_t& rows) {
  OverlaySource source;
  const bool present = FindOverlay(file, group, source);
  columns = source.columns;
  rows = source.rows;
  if (!present || frame < 0 || frame >= source.frames) return false;
  if (!WithinDecodeBudget(OverlayImageSize(columns, rows))) return false;
  const size_t width = size_t(columns), height = size_t(rows);
  const uint64_t planeBits = uint64_t(width) * height;

  // The overlay's bits, or the one frame of pixel data that holds them, read from memory or the file.
  ByteBuffer held;
  uint64_t first = 0;  // first bit (OverlayData) or first sample (pixel data) of the frame in `held`
  if (source.data) {
    if (source.data->valueOffset > file.DataSize() || source.data->length > file.DataSize() - source.data->valueOffset)
      return false;
    if (!ReadElementValue(file, *source.data, held)) return false;
    first = uint64_t(frame) * planeBits;
    if ((first + planeBits + 7) / 8 > held.size()) return false;
  } else {
    const DicomElement& pixelData = *source.image.pixelData;
    const uint64_t frameBytes = NativeFrameBytes(source.image);
    const uint64_t start = uint64_t(source.origin + frame) * frameBytes;
    if (start + frameBytes > pixelData.length || pixelData.valueOffset > file.DataSize() ||
        pixelData.length > file.DataSize() - pixelData.valueOffset)
      return false;
    DataReader reader(file);
    if (!reader.Append(pixelData.valueOffset + start, frameBytes, held)) return false;
  }
  const std::string_view value(reinterpret_cast<const char*>(held.data()), held.size());

  ByteBuffer bitmap;
  if (!StartBitmap(bitmap, OverlayImageSize(columns, rows), columns, rows, 8)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
  const size_t stride = size_t(BitmapStride(columns, 1));
  uint8_t* pixels = bitmap.data() + BitmapPixelOffset(8);
  if (source.data) {
    // PS3.5 8.1.2: overlay bits are packed from the least significant bit of each word; in a big
    // endian file an OW value's words have their low byte second, and dcmtk reads it so.
    const size_t swap = file.bigEndian && source.data->HasVr("OW") ? 1 : 0;
    uint64_t b = first;
    for (size_t r = 0; r < height; ++r) {
      uint8_t* row = pixels + (height - 1 - r) * stride;
      for (size_t c = 0; c < width; ++c, ++b) {
        const uint64_t at = (b >> 3) ^ swap;
        row[c] = at < value.size() && (bytes[at] >> (b & 7) & 1) ? 255 : 0;
      }
    }
  } else {
    const size_t imageColumns = size_t(source.image.columns);
    const bool wide = source.image.bitsAllocated == 16;
    const bool bigEndian = source.image.pixelData->bigEndianValue;
    for (size_t r = 0; r < height; ++r) {
      uint8_t* row = pixels + (height - 1 - r) * stride;
      for (size_t c = 0; c < width; ++c) {
        const uint64_t k = first + r * imageColumns + c;
        uint32_t sample = 0;
        if ((wide ? 2 * k + 1 : k) >= held.size()) {
          sample = 0;  // past the frame's bytes
        } else if (wide) {
          const uint8_t* p = bytes + 2 * k;
          sample = bigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
        } else {
          sample = bytes[k];
        }
        row[c] = (sample >> source.bitPosition & 1) ? 255 : 0;
      }
    }
  }
  out.swap(bitmap);
  return true;
}
