#pragma once
// Marker segments of a DCT-based JPEG stream (ITU-T T.81 B.2, B.3), each read from the reader of its
// own segment, and the frame they describe.
#include <array>
#include <cstdint>
#include <vector>

#include "codecs/common/decode_status.h"
#include "codecs/common/marker_segments.h"
#include "codecs/common/stream_colour.h"
#include "codecs/jpeg_dct/huffman.h"

namespace jpegdct {

constexpr int kMaxComponents = 4;
// T.81 B.2.3: an interleaved MCU holds at most ten blocks.
constexpr int kMaxBlocksInMcu = 10;

// T.81 Table B.1: marker codes (the byte after FF) this decoder acts on.
constexpr uint8_t kSof0 = 0xC0;  // baseline
constexpr uint8_t kSof1 = 0xC1;  // extended sequential, Huffman
constexpr uint8_t kSof2 = 0xC2;  // progressive, Huffman
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kJpg = 0xC8;
constexpr uint8_t kDac = 0xCC;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kDqt = 0xDB;
constexpr uint8_t kDri = 0xDD;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp14 = 0xEE;

enum class FrameKind : uint8_t { none, baseline, extended, progressive };

// What a start-of-frame marker other than SOF0 to SOF2 means to this decoder.
DecodeStatus OtherStartOfFrame(uint8_t marker);
constexpr bool IsStartOfFrame(uint8_t marker) {
  return (marker & 0xF0) == 0xC0 && marker != kDht && marker != kJpg && marker != kDac;
}

struct QuantizationTable {
  bool defined = false;
  bool wide = false;                  // Pq 1: 16-bit entries
  std::array<uint16_t, 64> values{};  // natural (row-major) order
};

struct FrameComponent {
  int32_t id = 0;
  int32_t h = 1;
  int32_t v = 1;
  int32_t tq = 0;
};

struct FrameHeader {
  FrameKind kind = FrameKind::none;
  int32_t precision = 0;
  int32_t lines = 0;  // 0: set by a DNL segment after the first scan
  int32_t samplesPerLine = 0;
  int32_t componentCount = 0;
  std::array<FrameComponent, kMaxComponents> components{};
};

struct ScanComponent {
  int32_t index = 0;  // into the frame's components
  int32_t dcTable = 0;
  int32_t acTable = 0;
};

struct ScanHeader {
  int32_t componentCount = 0;
  std::array<ScanComponent, kMaxComponents> components{};
  int32_t ss = 0, se = 63, ah = 0, al = 0;
};

// What the APPn segments and the frame's component identifiers say about colour.
struct ColourMarkers {
  bool jfif = false;
  bool adobe = false;
  int32_t adobeTransform = 0;
};

// T.81 B.3.1 natural-order position of each zig-zag index; past 63, sixteen more entries of 63 take
// the writes of a run that overshoots the block in damaged data.
extern const std::array<uint8_t, 80> kNaturalOrder;

// B.2.4.2 DHT: a run of tables into their slots (DC and AC apart). badHuffmanTable for counts above 256
// or codes that overflow their length's code space, huffmanTableIdentifierInvalid for a slot above 3.
DecodeStatus ReadHuffmanTables(jpegmarkers::SegmentReader segment, std::array<HuffmanTable, kTableSlots>& dc,
                               std::array<HuffmanTable, kTableSlots>& ac);

// B.2.4.1 DQT: a run of tables; segmentTooShort when it holds none, quantizationTableInvalid for a
// slot above 3.
DecodeStatus ReadQuantizationTables(jpegmarkers::SegmentReader segment,
                                    std::array<QuantizationTable, kTableSlots>& tables);

// B.2.2 SOF0, SOF1 or SOF2: precision 8 (or 12 when not baseline), one to four components with
// sampling factors 1 to 4.
DecodeStatus ReadFrameHeader(jpegmarkers::SegmentReader segment, uint8_t marker, FrameHeader& frame);

// B.2.3 SOS: the components, named by their frame identifiers, with their table selectors, and the
// spectral selection and successive approximation the frame's process allows.
DecodeStatus ReadScanHeader(jpegmarkers::SegmentReader segment, const FrameHeader& frame, ScanHeader& scan);

// B.2.4.4 DRI: the restart interval in MCUs.
DecodeStatus ReadRestartInterval(jpegmarkers::SegmentReader segment, uint32_t& restartInterval);

// JFIF APP0 and Adobe APP14; other application segments say nothing here.
void ReadApplicationSegment(jpegmarkers::SegmentReader segment, uint8_t marker, ColourMarkers& colour);

// The colour rule: JFIF means YCbCr; else an Adobe segment's transform (0 RGB, else YCbCr); else
// components identified 'R', 'G', 'B' are RGB; else the stream does not say.
StreamColour DecideStreamColour(const ColourMarkers& markers, const FrameHeader& frame);

}  // namespace jpegdct
