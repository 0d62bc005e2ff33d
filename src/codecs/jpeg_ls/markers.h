#pragma once
// Marker segments of a JPEG-LS codestream (ISO/IEC 14495-1 Annex C) that the decoder reads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/common/decode_status.h"
#include "codecs/common/marker_segments.h"
#include "codecs/jpeg_ls/context_model.h"

namespace jpegls {

constexpr uint8_t kMarkerSof55 = 0xF7;
constexpr uint8_t kMarkerLse = 0xF8;
constexpr uint8_t kMarkerSos = 0xDA;

struct FrameHeader {
  int32_t precision = 0;
  int32_t lines = 0;
  int32_t columns = 0;
  int32_t components = 0;
};

struct ScanHeader {
  int32_t components = 0;
  int32_t near = 0;
  int32_t interleave = 0;
  int32_t pointTransform = 0;
};

// C.2.2: SOF55. segmentTooShort when the segment is too short for its fields.
DecodeStatus ReadFrameHeader(jpegmarkers::SegmentReader segment, FrameHeader& out);

// C.2.4.1.1: an LSE segment. Identifier 1 replaces the presets; any other identifier leaves them.
// segmentTooShort when the segment is too short for its identifier or its identifier-1 fields.
DecodeStatus ReadPresets(jpegmarkers::SegmentReader segment, PresetParameters& presets);

// C.2.3: SOS. segmentTooShort when the segment is too short for its component entries and trailing
// fields.
DecodeStatus ReadScanHeader(jpegmarkers::SegmentReader segment, ScanHeader& out);

// The first marker (FF followed by 80 or more) at or after `from`, or the stream's size: where the
// walk resumes after a scan's entropy-coded data.
size_t FindMarker(std::span<const uint8_t> stream, size_t from);

}  // namespace jpegls
