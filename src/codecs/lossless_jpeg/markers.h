#pragma once
// Marker segments of a lossless JPEG stream (ITU-T T.81 B.2) that the decoder reads, each from the
// reader of its own segment.
#include <cstdint>
#include <vector>

#include "codecs/common/decode_status.h"
#include "codecs/common/marker_segments.h"
#include "codecs/lossless_jpeg/huffman.h"
#include "codecs/lossless_jpeg/scan_decoder.h"

namespace losslessjpeg {

// T.81 Table B.1: marker codes (the byte after FF) this decoder acts on.
constexpr uint8_t kSof3 = 0xC3;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kJpg = 0xC8;
constexpr uint8_t kDac = 0xCC;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kDri = 0xDD;

// True for SOF0 to SOF15 other than SOF3: frames of another coding process.
constexpr bool IsOtherStartOfFrame(uint8_t marker) {
  return (marker & 0xF0) == 0xC0 && marker != kSof3 && marker != kDht && marker != kJpg && marker != kDac;
}

struct FrameHeader {
  int32_t precision = 0;
  int32_t lines = 0;
  int32_t samplesPerLine = 0;
  int32_t componentCount = 0;  // 0 until a SOF3 was read
};

struct ScanHeader {
  int32_t componentCount = 0;
  int32_t tableSelectors[kMaxComponents] = {};  // of the first four components
  int32_t selection = 0;
  int32_t pointTransform = 0;
};

// B.2.4.2 DHT: a run of tables into their slots, DC tables kept, AC tables passed over; a segment
// too short for one table header defines none. badHuffmanTable when a table's counts add up to more
// than 256, huffmanTableIdentifierInvalid for an identifier above 3.
DecodeStatus ReadHuffmanTables(jpegmarkers::SegmentReader segment, std::vector<HuffmanTable>& tables);

// B.2.2 SOF3: one to four components, none subsampled (unsupportedCoding).
DecodeStatus ReadFrameHeader(jpegmarkers::SegmentReader segment, FrameHeader& frame);

// B.2.4.4 DRI: the restart interval in pixels.
DecodeStatus ReadRestartInterval(jpegmarkers::SegmentReader segment, uint32_t& restartInterval);

// B.2.3 SOS: the components' table selectors, the predictor and the point transform.
DecodeStatus ReadScanHeader(jpegmarkers::SegmentReader segment, ScanHeader& scan);

}  // namespace losslessjpeg
