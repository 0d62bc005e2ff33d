#pragma once
// Marker segments of a JPEG-LS codestream (ISO/IEC 14495-1 Annex C) that the decoder reads.
#include <cstddef>
#include <cstdint>

#include "base/byte_reader.h"
#include "codecs/jpeg_ls/context_model.h"

namespace jpegls {

constexpr uint8_t kMarkerSoi = 0xD8;
constexpr uint8_t kMarkerEoi = 0xD9;
constexpr uint8_t kMarkerSof55 = 0xF7;
constexpr uint8_t kMarkerLse = 0xF8;
constexpr uint8_t kMarkerSos = 0xDA;

// One marker segment: `start` is the position of its FF, `end` the first byte after it.
struct Segment {
  uint8_t marker = 0;
  size_t start = 0;
  size_t end = 0;
};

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

// C.2.2: SOF55. False when the segment is too short for its fields.
bool ReadFrameHeader(const ByteReader& bytes, const Segment& segment, FrameHeader& out);

// C.2.4.1.1: an LSE segment. Identifier 1 replaces the presets; any other identifier leaves them.
// False when the segment is too short for its identifier or its identifier-1 fields.
bool ReadPresets(const ByteReader& bytes, const Segment& segment, PresetParameters& presets);

// C.2.3: SOS. False when the segment is too short for its component entries and trailing fields.
bool ReadScanHeader(const ByteReader& bytes, const Segment& segment, ScanHeader& out);

// The first marker (FF followed by 80 or more) at or after `from`, or the stream length.
size_t FindMarker(const ByteReader& bytes, size_t from);

}  // namespace jpegls
