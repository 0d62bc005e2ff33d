/*
 * Reads the payloads of the DHT, SOF3, DRI and SOS segments into the tables and header structs
 * that the marker walk gathers. Lengths and counts are checked here, but predictor, precision and
 * table slots are stored as read and left to CheckHeaders. Huffman tables are kept only as counts
 * and values, so BuildDecoderTables has to run on them before the scan is decoded.
 */
#include "codecs/lossless_jpeg/markers.h"

#include <cstring>
#include <span>

namespace losslessjpeg {
namespace {

// Tc/Th and the sixteen counts of B.2.4.2.
constexpr size_t kTableHeaderSize = 1 + kMaxCodeLength;

}  // namespace

DecodeStatus ReadHuffmanTables(jpegmarkers::SegmentReader segment, std::vector<HuffmanTable>& tables) {
  // Fewer than 17 bytes left cannot start another table and are ignored.
  while (segment.Remaining() >= kTableHeaderSize) {
    const uint8_t classAndId = segment.U8();
    const std::span<const uint8_t> counts = segment.Bytes(kMaxCodeLength);
    int32_t total = 0;
    for (uint8_t count : counts) total += count;
    // The values array has 256 entries, while sixteen counts of 255 would add up to 4080; this
    // bounds the copy below.
    if (total > 256) return DecodeStatus::badHuffmanTable;
    const std::span<const uint8_t> values = segment.Bytes(size_t(total));
    if (segment.Status() != DecodeStatus::ok) return segment.Status();
    const int slot = classAndId & 0x0F;
    if (slot >= kHuffmanSlots) return DecodeStatus::huffmanTableIdentifierInvalid;
    // The values of an AC table have been read by now, so the next table starts at the right byte.
    // A later DC table for the same slot replaces the earlier one.
    if ((classAndId >> 4) == 0) {
      HuffmanTable& table = tables[size_t(slot)];
      table.defined = true;
      table.counts[0] = 0;
      std::memcpy(table.counts.data() + 1, counts.data(), counts.size());
      table.values.fill(0);
      if (!values.empty()) std::memcpy(table.values.data(), values.data(), values.size());
    }
  }
  return DecodeStatus::ok;
}

DecodeStatus ReadFrameHeader(jpegmarkers::SegmentReader segment, FrameHeader& frame) {
  if (const DecodeStatus status = segment.Require(6); status != DecodeStatus::ok) return status;
  const int32_t precision = segment.U8();
  const int32_t lines = segment.U16();
  const int32_t samplesPerLine = segment.U16();
  const int32_t componentCount = segment.U8();
  if (componentCount < 1 || componentCount > kMaxComponents) return DecodeStatus::componentCountInvalid;
  if (const DecodeStatus status = segment.Require(3 * size_t(componentCount)); status != DecodeStatus::ok) {
    return status;
  }
  for (int32_t k = 0; k < componentCount; ++k) {
    segment.Skip(1);                                                   // Ci
    if (segment.U8() != 0x11) return DecodeStatus::unsupportedCoding;  // Hi, Vi other than 1
    segment.Skip(1);                                                   // Tqi
  }
  // Stored only after every check has passed, so a rejected segment leaves the frame as it was.
  frame.precision = precision;
  frame.lines = lines;
  frame.samplesPerLine = samplesPerLine;
  frame.componentCount = componentCount;
  return DecodeStatus::ok;
}

DecodeStatus ReadRestartInterval(jpegmarkers::SegmentReader segment, uint32_t& restartInterval) {
  if (const DecodeStatus status = segment.Require(2); status != DecodeStatus::ok) return status;
  restartInterval = segment.U16();
  return DecodeStatus::ok;
}

DecodeStatus ReadScanHeader(jpegmarkers::SegmentReader segment, ScanHeader& scan) {
  if (const DecodeStatus status = segment.Require(1); status != DecodeStatus::ok) return status;
  scan.componentCount = segment.U8();
  // The component entries, then Ss, Se and Ah/Al.
  if (const DecodeStatus status = segment.Require(2 * size_t(scan.componentCount) + 3); status != DecodeStatus::ok) {
    return status;
  }
  for (int32_t k = 0; k < scan.componentCount; ++k) {
    segment.Skip(1);  // Csj
    const uint8_t selectors = segment.U8();
    // Entries past the fourth are still read, which keeps the predictor byte below in its place. A
    // selector byte of 0x10 gives slot 1.
    if (k < kMaxComponents) scan.tableSelectors[k] = selectors >> 4;
  }
  scan.selection = segment.U8();
  segment.Skip(1);  // Se
  scan.pointTransform = segment.U8() & 0x0F;
  return segment.Status();
}

}  // namespace losslessjpeg
