#include "codecs/jpeg_ls/markers.h"

namespace jpegls {
namespace {

// Bytes of the segment after its two length bytes.
size_t PayloadLength(const Segment& segment) {
  const size_t headerBytes = 4;  // marker and length
  return segment.end - segment.start >= headerBytes ? segment.end - segment.start - headerBytes : 0;
}

}  // namespace

bool ReadFrameHeader(const ByteReader& bytes, const Segment& segment, FrameHeader& out) {
  if (PayloadLength(segment) < 6) return false;
  const size_t p = segment.start + 4;
  out.precision = bytes.U8(p);
  out.lines = bytes.U16(p + 1, true);
  out.columns = bytes.U16(p + 3, true);
  out.components = bytes.U8(p + 5);
  return true;
}

bool ReadPresets(const ByteReader& bytes, const Segment& segment, PresetParameters& presets) {
  const size_t length = PayloadLength(segment);
  if (length < 1) return false;
  const size_t p = segment.start + 4;
  if (bytes.U8(p) != 1) return true;
  if (length < 11) return false;
  presets.maxval = bytes.U16(p + 1, true);
  presets.t1 = bytes.U16(p + 3, true);
  presets.t2 = bytes.U16(p + 5, true);
  presets.t3 = bytes.U16(p + 7, true);
  presets.reset = bytes.U16(p + 9, true);
  return true;
}

bool ReadScanHeader(const ByteReader& bytes, const Segment& segment, ScanHeader& out) {
  const size_t length = PayloadLength(segment);
  if (length < 1) return false;
  const size_t p = segment.start + 4;
  out.components = bytes.U8(p);
  const size_t trailer = p + 1 + 2 * size_t(out.components);
  if (length < 1 + 2 * size_t(out.components) + 3) return false;
  out.near = bytes.U8(trailer);
  out.interleave = bytes.U8(trailer + 1);
  out.pointTransform = bytes.U8(trailer + 2) & 0x0F;
  return true;
}

size_t FindMarker(const ByteReader& bytes, size_t from) {
  for (size_t i = from; i + 1 < bytes.size; ++i) {
    if (bytes.data[i] == 0xFF && bytes.data[i + 1] >= 0x80) return i;
  }
  return bytes.size;
}

}  // namespace jpegls
