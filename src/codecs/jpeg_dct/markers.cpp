/*
 * Turns the payloads of marker segments into the tables and headers that scans are decoded with,
 * checking ranges here because later code uses the values as array indices, shifts and sizes. The
 * two table readers write directly into the caller's slots, so a segment that fails midway may
 * already have replaced some of them, while a frame header reaches the caller only once it has
 * passed whole. A scan header can be read only after the frame header, since its components are
 * matched to the frame's by identifier. Colour hints are gathered over several segments and
 * weighed together at the end.
 */
#include "codecs/jpeg_dct/markers.h"

#include <cstring>

namespace jpegdct {
namespace {

// Tc/Th and the sixteen counts of B.2.4.2.
constexpr size_t kTableHeaderSize = 1 + kMaxCodeLength;

}  // namespace

// The length follows from the longest overshoot: a run of 15 met at index 63 reaches index 78, so
// a zig-zag index needs no check before each coefficient is stored.
const std::array<uint8_t, 80> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Expects a marker that IsStartOfFrame accepts and that is not SOF0 to SOF2. One comparison then
// splits the rest: C3 and C5 to C7 fall below the limit, C9 and up do not.
DecodeStatus OtherStartOfFrame(uint8_t marker) {
  // SOF9 to SOF15 are arithmetic-coded; SOF3 and SOF5 to SOF7 are lossless or hierarchical.
  if (marker >= 0xC9) return DecodeStatus::arithmeticCodingUnsupported;
  return DecodeStatus::unsupportedProcess;
}

DecodeStatus ReadHuffmanTables(jpegmarkers::SegmentReader segment, std::array<HuffmanTable, kTableSlots>& dc,
                               std::array<HuffmanTable, kTableSlots>& ac) {
  // A segment without even one table header is an error, whereas fewer than 17 bytes left over
  // after a table merely end the loop below.
  if (segment.Remaining() < kTableHeaderSize) return DecodeStatus::segmentTooShort;
  while (segment.Remaining() >= kTableHeaderSize) {
    const uint8_t classAndId = segment.U8();
    const std::span<const uint8_t> counts = segment.Bytes(kMaxCodeLength);
    int32_t total = 0;
    for (uint8_t count : counts) total += count;
    // Sixteen byte counts can add up to 4080, so the total is bounded before it serves as a length
    // to read and copy.
    if (total > 256) return DecodeStatus::badHuffmanTable;
    const std::span<const uint8_t> values = segment.Bytes(size_t(total));
    // The loop condition has already ensured the 17 header bytes, so what can still run short here
    // is the list of values.
    if (segment.Status() != DecodeStatus::ok) return segment.Status();
    // The low four bits pick the slot and the high four the class, 0 for DC and 1 for AC: 0x11 is
    // AC slot 1.
    const int slot = classAndId & 0x0F;
    if (slot >= kTableSlots || (classAndId >> 4) > 1) return DecodeStatus::huffmanTableIdentifierInvalid;
    HuffmanTable& table = (classAndId >> 4) == 0 ? dc[size_t(slot)] : ac[size_t(slot)];
    // A stream may define a slot again between scans, so the table starts blank and keeps nothing
    // derived from its predecessor.
    table = HuffmanTable{};
    table.defined = true;
    // Stored from element 1, so that counts[n] is the number of codes n bits long.
    std::memcpy(table.counts.data() + 1, counts.data(), counts.size());
    if (!values.empty()) std::memcpy(table.values.data(), values.data(), values.size());
    if (const DecodeStatus status = BuildHuffmanTable(table); status != DecodeStatus::ok) return status;
  }
  return DecodeStatus::ok;
}

DecodeStatus ReadQuantizationTables(jpegmarkers::SegmentReader segment,
                                    std::array<QuantizationTable, kTableSlots>& tables) {
  if (segment.Remaining() == 0) return DecodeStatus::segmentTooShort;
  // Unlike in the Huffman reader, a single leftover byte is taken as the start of another table
  // and not passed over.
  while (segment.Remaining() > 0) {
    const uint8_t precisionAndId = segment.U8();
    const bool wide = (precisionAndId >> 4) != 0;
    const int slot = precisionAndId & 0x0F;
    if (slot >= kTableSlots || (precisionAndId >> 4) > 1) return DecodeStatus::quantizationTableInvalid;
    const std::span<const uint8_t> entries = segment.Bytes(wide ? 128 : 64);
    if (segment.Status() != DecodeStatus::ok) return segment.Status();
    QuantizationTable& table = tables[size_t(slot)];
    table.defined = true;
    table.wide = wide;
    // B.2.4.1: the entries come in zig-zag order.
    for (size_t k = 0; k < 64; ++k) {
      // Wide entries come high byte first: 01 2C is 300.
      table.values[kNaturalOrder[k]] = wide ? uint16_t(entries[2 * k] << 8 | entries[2 * k + 1]) : entries[k];
    }
  }
  return DecodeStatus::ok;
}

DecodeStatus ReadFrameHeader(jpegmarkers::SegmentReader segment, uint8_t marker, FrameHeader& frame) {
  if (const DecodeStatus status = segment.Require(6); status != DecodeStatus::ok) return status;
  // Filled in locally and copied out at the end, so a rejected header leaves the caller's frame as
  // it was.
  FrameHeader header;
  // Whatever is neither SOF0 nor SOF1 counts as progressive, so the caller must pass only the
  // three supported markers.
  header.kind =
      marker == kSof0 ? FrameKind::baseline : (marker == kSof1 ? FrameKind::extended : FrameKind::progressive);
  header.precision = segment.U8();
  header.lines = segment.U16();
  header.samplesPerLine = segment.U16();
  header.componentCount = segment.U8();
  if (header.precision != 8 && (header.precision != 12 || header.kind == FrameKind::baseline)) {
    return DecodeStatus::precisionInvalid;
  }
  if (header.componentCount < 1 || header.componentCount > kMaxComponents) return DecodeStatus::componentCountInvalid;
  if (const DecodeStatus status = segment.Require(3 * size_t(header.componentCount)); status != DecodeStatus::ok) {
    return status;
  }
  for (int32_t k = 0; k < header.componentCount; ++k) {
    FrameComponent& c = header.components[size_t(k)];
    c.id = segment.U8();
    const uint8_t sampling = segment.U8();
    // 0x21 means h = 2 and v = 1. Zero is refused below because it would give the component no
    // blocks in an MCU.
    c.h = sampling >> 4;
    c.v = sampling & 0x0F;
    c.tq = segment.U8();
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return DecodeStatus::samplingFactorsInvalid;
    // DecodeScan indexes the quantization tables with this value without checking it again.
    if (c.tq >= kTableSlots) return DecodeStatus::quantizationTableInvalid;
  }
  frame = header;
  return DecodeStatus::ok;
}

DecodeStatus ReadScanHeader(jpegmarkers::SegmentReader segment, const FrameHeader& frame, ScanHeader& scan) {
  if (const DecodeStatus status = segment.Require(1); status != DecodeStatus::ok) return status;
  scan = ScanHeader{};
  scan.componentCount = segment.U8();
  if (scan.componentCount < 1 || scan.componentCount > kMaxComponents) return DecodeStatus::scanComponentsMismatch;
  // Two bytes for each component, then three for the spectral band and the approximation bits:
  // three components need nine more bytes.
  if (const DecodeStatus status = segment.Require(2 * size_t(scan.componentCount) + 3); status != DecodeStatus::ok) {
    return status;
  }
  int32_t blocks = 0;
  for (int32_t k = 0; k < scan.componentCount; ++k) {
    const int32_t id = segment.U8();
    const uint8_t selectors = segment.U8();
    int32_t index = -1;
    // The search runs to the end, so if the frame repeats an identifier the last component bearing
    // it is taken.
    for (int32_t i = 0; i < frame.componentCount; ++i)
      if (frame.components[size_t(i)].id == id) index = i;
    if (index < 0) return DecodeStatus::scanComponentsMismatch;
    // A component named twice would be decoded twice into the same plane, with two separate DC
    // predictions.
    for (int32_t j = 0; j < k; ++j)
      if (scan.components[size_t(j)].index == index) return DecodeStatus::scanComponentsMismatch;
    ScanComponent& c = scan.components[size_t(k)];
    c.index = index;
    c.dcTable = selectors >> 4;
    c.acTable = selectors & 0x0F;
    if (c.dcTable >= kTableSlots || c.acTable >= kTableSlots) return DecodeStatus::huffmanTableIdentifierInvalid;
    blocks += frame.components[size_t(index)].h * frame.components[size_t(index)].v;
  }
  // Luma at 2 x 2 with two chroma components at 1 x 1 makes 4 + 1 + 1 = 6 blocks. A scan of one
  // component is exempt, because its MCU is a single block whatever the sampling factors.
  if (scan.componentCount > 1 && blocks > kMaxBlocksInMcu) return DecodeStatus::samplingFactorsInvalid;
  scan.ss = segment.U8();
  scan.se = segment.U8();
  const uint8_t approximation = segment.U8();
  scan.ah = approximation >> 4;
  scan.al = approximation & 0x0F;
  if (frame.kind == FrameKind::progressive) {
    // G.1.1.1.1: a DC scan codes only the DC term, an AC scan one component's band; successive
    // approximation refines one bit at a time.
    const bool dcScan = scan.ss == 0;
    // With se at most 63 and ss not above it, the band loops start inside the block.
    if (dcScan ? scan.se != 0 : (scan.se < scan.ss || scan.se > 63 || scan.componentCount != 1))
      return DecodeStatus::spectralSelectionInvalid;
    // A refinement must continue exactly one bit below the previous scan, as ah = 2 with al = 1
    // does; ah = 0 marks a first scan.
    if (scan.al > 13 || (scan.ah != 0 && scan.ah != scan.al + 1)) return DecodeStatus::spectralSelectionInvalid;
  } else {
    // B.2.3: sequential scans code the whole block; other values are ignored, as by the IJG library.
    scan.ss = 0;
    scan.se = 63;
    scan.ah = 0;
    scan.al = 0;
  }
  return segment.Status();
}

// An interval of 0 is accepted and turns restarts off, since DecodeScan counts MCUs only when it
// is nonzero.
DecodeStatus ReadRestartInterval(jpegmarkers::SegmentReader segment, uint32_t& restartInterval) {
  if (const DecodeStatus status = segment.Require(2); status != DecodeStatus::ok) return status;
  restartInterval = segment.U16();
  return DecodeStatus::ok;
}

// Has no status to return: a segment that is too short or bears another name leaves the flags as
// they were, and decoding goes on.
void ReadApplicationSegment(jpegmarkers::SegmentReader segment, uint8_t marker, ColourMarkers& colour) {
  if (marker == kApp0) {
    const std::span<const uint8_t> name = segment.Bytes(5);
    if (!name.empty() && std::memcmp(name.data(), "JFIF\0", 5) == 0) colour.jfif = true;
  } else if (marker == kApp14) {
    // "Adobe", version, two flag words, then the transform.
    const std::span<const uint8_t> name = segment.Bytes(5);
    segment.Skip(6);
    const uint8_t transform = segment.U8();
    if (!name.empty() && std::memcmp(name.data(), "Adobe", 5) == 0 && segment.Status() == DecodeStatus::ok) {
      colour.adobe = true;
      colour.adobeTransform = transform;
    }
  }
}

// Only three-component frames are judged. JFIF is asked first, so a stream that also has an Adobe
// segment with transform 0 is still reported as YCbCr.
StreamColour DecideStreamColour(const ColourMarkers& markers, const FrameHeader& frame) {
  if (frame.componentCount != 3) return StreamColour::unknown;
  if (markers.jfif) return StreamColour::ycbcr;
  if (markers.adobe) return markers.adobeTransform == 0 ? StreamColour::rgb : StreamColour::ycbcr;
  const auto& c = frame.components;
  if (c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B') return StreamColour::rgb;
  return StreamColour::unknown;
}

}  // namespace jpegdct
