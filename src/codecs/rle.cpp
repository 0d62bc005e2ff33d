// DICOM RLE Lossless (PS3.5 Annex G): a 64-byte header of segment offsets, then one PackBits
// segment per byte of each sample. Strict about the header, tolerant of short or damaged
// segments: whatever a segment does not deliver stays 0.
#include <cstdint>
#include <cstring>
#include <span>

#include "base/byte_reader.h"
#include "base/decode_budget.h"
#include "codecs/decoders.h"

namespace rle {
namespace {

// PS3.5 G.3.1: the header holds the segment count and at most fifteen offsets.
constexpr uint64_t kRleHeaderSize = 64;
constexpr uint32_t kRleMaxSegments = 15;

// PS3.5 G.3.1 (PackBits) into one byte plane that is spread over the frame with `stride` bytes
// between successive pixels. Runs are cut at the segment end and at the last pixel.
void DecodePackBitsSegment(const uint8_t* src, const uint8_t* srcEnd, uint8_t* dst, uint64_t pixels, size_t stride) {
  uint64_t written = 0;
  while (written < pixels && src < srcEnd) {
    const int control = int8_t(*src++);
    if (control >= 0) {
      // A literal run; a run cut by the segment end still delivers the bytes that exist.
      uint64_t count = uint64_t(control) + 1;
      const uint64_t available = uint64_t(srcEnd - src);
      if (count > available) count = available;
      if (count > pixels - written) count = pixels - written;
      if (stride == 1) {
        std::memcpy(dst + written, src, size_t(count));
      } else {
        uint8_t* d = dst + size_t(written) * stride;
        for (uint64_t n = 0; n < count; ++n, d += stride) *d = src[n];
      }
      src += count;
      written += count;
    } else if (control != -128) {
      // A replicate run; a control byte without its value byte ends the segment.
      if (src == srcEnd) break;
      const uint8_t value = *src++;
      uint64_t count = uint64_t(1 - control);
      if (count > pixels - written) count = pixels - written;
      if (stride == 1) {
        std::memset(dst + written, value, size_t(count));
      } else {
        uint8_t* d = dst + size_t(written) * stride;
        for (uint64_t n = 0; n < count; ++n, d += stride) *d = value;
      }
      written += count;
    }
    // -128 is PackBits' no-operation.
  }
}

}  // namespace
}  // namespace rle

DecodeStatus DecodeRleLossless(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out) {
  using namespace rle;
  const int32_t rows = geometry.rows;
  const int32_t columns = geometry.columns;
  const int32_t samplesPerPixel = geometry.samplesPerPixel;
  const int32_t bytesPerSample = geometry.bitsAllocated / 8;
  if (rows < 0 || columns < 0 || samplesPerPixel < 0 || bytesPerSample < 0) return DecodeStatus::geometryInvalid;
  // Short segments are filled with zeros, so the frame is as large as declared whatever the stream holds.
  if (!WithinDecodeBudget(PictureBytes(rows, columns, samplesPerPixel, bytesPerSample))) {
    return DecodeStatus::overBudget;
  }
  const uint64_t length = stream.size();
  if (length < kRleHeaderSize) return DecodeStatus::truncated;
  const ByteReader header{stream.data(), size_t(kRleHeaderSize)};
  const uint32_t segments = header.U32(0, false);
  if (uint64_t(segments) != uint64_t(samplesPerPixel) * uint64_t(bytesPerSample)) {
    return DecodeStatus::rleSegmentCountMismatch;
  }
  if (segments > kRleMaxSegments) return DecodeStatus::rleTooManySegments;

  const uint64_t pixels = uint64_t(rows) * uint64_t(columns);
  const uint64_t stride = uint64_t(segments);
  if (stride != 0 && pixels > out.max_size() / stride) return DecodeStatus::overBudget;
  out.assign(size_t(pixels * stride), 0);

  const uint32_t bytes = uint32_t(bytesPerSample);
  for (uint32_t i = 0; i < segments; ++i) {
    const uint64_t start = header.U32(4 + 4 * size_t(i), false);
    const uint64_t end = i + 1 < segments ? header.U32(4 + 4 * size_t(i + 1), false) : length;
    if (start > length || end > length || end < start) return DecodeStatus::rleSegmentOffsetInvalid;
    // Segment i carries byte i mod B of sample i div B, the most significant byte first; samples
    // are stored least significant byte first.
    const uint32_t sample = i / bytes;
    const uint32_t byteFromTop = i % bytes;
    const size_t firstByte = size_t(sample) * bytes + (bytes - 1 - byteFromTop);
    DecodePackBitsSegment(stream.data() + start, stream.data() + end, out.data() + firstByte, pixels, size_t(stride));
  }
  return DecodeStatus::ok;
}
