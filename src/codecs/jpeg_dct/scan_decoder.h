#pragma once
// The frame's working state and the decoding of one scan into it (ITU-T T.81 Annex F for the
// sequential processes, Annex G for the progressive ones).
#include <array>
#include <cstdint>
#include <vector>

#include "codecs/common/decode_status.h"
#include "codecs/jpeg_dct/bit_reader.h"
#include "codecs/jpeg_dct/huffman.h"
#include "codecs/jpeg_dct/markers.h"

namespace jpegdct {

struct ComponentPlane {
  int32_t h = 1, v = 1;
  int32_t width = 0, height = 0;            // the component's own samples: ceil(X h / Hmax) x ceil(Y v / Vmax)
  int32_t blocksWide = 0, blocksHigh = 0;   // the blocks of whole MCUs, which the plane holds
  int32_t codedWide = 0, codedHigh = 0;     // the blocks a scan of this component alone codes (A.2.2)
  size_t stride = 0;                        // blocksWide x 8
  int32_t ringRows = 0;                     // rows kept when streaming (0: the whole plane)
  std::vector<uint16_t> samples;            // blocksHigh x 8 (or ringRows) rows of `stride`
  std::vector<int16_t> coefficients;        // progressive frames: 64 per block, natural order, rows of blocks
  std::array<uint16_t, 64> quantization{};  // latched at the component's first scan (B.2.4.1)
  bool quantizationLatched = false;
};

// Row `row` of the plane; a streaming plane keeps its last rows in a ring.
inline uint16_t* PlaneRow(ComponentPlane& plane, int32_t row) {
  return plane.samples.data() + size_t(plane.ringRows != 0 ? row % plane.ringRows : row) * plane.stride;
}
inline const uint16_t* PlaneRow(const ComponentPlane& plane, int32_t row) {
  return plane.samples.data() + size_t(plane.ringRows != 0 ? row % plane.ringRows : row) * plane.stride;
}

struct FrameState {
  FrameHeader header;
  int32_t lines = 0;  // the header's, or the caller's rows when a DNL segment sets them
  int32_t hMax = 1, vMax = 1;
  int32_t mcusWide = 0, mcusHigh = 0;
  std::array<ComponentPlane, kMaxComponents> planes;
  std::array<HuffmanTable, kTableSlots> dcTables, acTables;
  // The T.81 K.3 tables a scan takes for slots never defined, one per scan component (kept here,
  // not on the stack, for their size).
  std::array<HuffmanTable, kMaxComponents> dcFallback, acFallback;
  std::array<QuantizationTable, kTableSlots> quantization;
  uint32_t restartInterval = 0;
};

// Sizes the planes (and, for a progressive frame, the coefficients) for `header` with `lines` lines;
// overBudget when they would pass twice the decode budget. A streaming frame (one sequential scan
// of every component, written out as it goes) keeps only three MCU rows of each plane.
DecodeStatus PrepareFrame(FrameState& frame, const FrameHeader& header, int32_t lines, bool streaming);

// Whether a frame's first scan can be streamed: sequential, and holding every component (a frame of
// one component only at full resolution, whose MCU is one block).
bool ScanStreams(const FrameHeader& header, const ScanHeader& scan);

// Called after each row of MCUs of a streamed scan with that row's index.
using McuRowDone = void (*)(void* context, int32_t mcuRow);

// Decodes one scan from the reader, which stands at its first entropy-coded byte; afterwards the
// reader stands at or before the marker that ends the scan. Sequential blocks go through the
// inverse DCT straight into the planes; progressive ones update the coefficients.
DecodeStatus DecodeScan(FrameState& frame, const ScanHeader& scan, BitReader& reader, McuRowDone rowDone = nullptr,
                        void* rowContext = nullptr);

// The inverse DCT of every block of a progressive frame into its planes.
void FinishProgressiveFrame(FrameState& frame);

}  // namespace jpegdct
