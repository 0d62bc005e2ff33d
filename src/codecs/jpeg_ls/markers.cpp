/*
 * Turns the parameters of the frame header, preset and scan header segments into plain structs,
 * and finds the marker that follows entropy-coded data. The parsers confirm the length before
 * reading fields and leave judging the values to their caller.
 */
#include "codecs/jpeg_ls/markers.h"

namespace jpegls {

DecodeStatus ReadFrameHeader(jpegmarkers::SegmentReader segment, FrameHeader& out) {
  if (const DecodeStatus status = segment.Require(6); status != DecodeStatus::ok) return status;
  out.precision = segment.U8();
  out.lines = segment.U16();
  out.columns = segment.U16();
  out.components = segment.U8();
  return segment.Status();
}

DecodeStatus ReadPresets(jpegmarkers::SegmentReader segment, PresetParameters& presets) {
  if (const DecodeStatus status = segment.Require(1); status != DecodeStatus::ok) return status;
  // Other identifiers are accepted without effect, so presets read earlier survive.
  if (segment.U8() != 1) return DecodeStatus::ok;
  if (const DecodeStatus status = segment.Require(10); status != DecodeStatus::ok) return status;
  presets.maxval = segment.U16();
  presets.t1 = segment.U16();
  presets.t2 = segment.U16();
  presets.t3 = segment.U16();
  presets.reset = segment.U16();
  return segment.Status();
}

DecodeStatus ReadScanHeader(jpegmarkers::SegmentReader segment, ScanHeader& out) {
  if (const DecodeStatus status = segment.Require(1); status != DecodeStatus::ok) return status;
  out.components = segment.U8();
  // The component entries, then NEAR, ILV and Al/Ah.
  if (const DecodeStatus status = segment.Require(2 * size_t(out.components) + 3); status != DecodeStatus::ok) {
    return status;
  }
  segment.Skip(2 * size_t(out.components));
  out.near = segment.U8();
  out.interleave = segment.U8();
  out.pointTransform = segment.U8() & 0x0F;
  return segment.Status();
}

// Returns the offset of the FF itself, or the stream's size when none is found. A stuffed FF is
// passed over because its next byte is below 80.
size_t FindMarker(std::span<const uint8_t> stream, size_t from) {
  for (size_t i = from; i + 1 < stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] >= 0x80) return i;
  }
  return stream.size();
}

}  // namespace jpegls
