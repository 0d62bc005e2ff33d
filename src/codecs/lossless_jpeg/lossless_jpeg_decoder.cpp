// ITU-T T.81 lossless process 14: one SOF3 frame, one scan holding every component, 1 x 1
// sampling, DC Huffman tables, predictors 0 to 7, optional restart interval and point transform.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/decode_budget.h"
#include "codecs/common/marker_segments.h"
#include "codecs/common/samples.h"
#include "codecs/lossless_jpeg/decode_lossless_jpeg.h"
#include "codecs/lossless_jpeg/bit_reader.h"
#include "codecs/lossless_jpeg/huffman.h"
#include "codecs/lossless_jpeg/markers.h"
#include "codecs/lossless_jpeg/scan_decoder.h"

namespace losslessjpeg {
namespace {

// What the marker walk gathers up to the start of scan.
struct Headers {
  std::vector<HuffmanTable> tables = std::vector<HuffmanTable>(kHuffmanSlots);  // tens of KiB: not on the stack
  FrameHeader frame;
  ScanHeader scan;
  uint32_t restartInterval = 0;
  size_t scanStart = 0;  // the first byte of entropy-coded data
};

// T.81 B.2: the marker walk up to the start of scan. Tables and the restart interval count as
// they come; segments this decoder does not use are passed over.
DecodeStatus ReadHeaders(std::span<const uint8_t> stream, Headers& headers) {
  jpegmarkers::MarkerWalk walk(stream, 2, jpegmarkers::StandaloneMarkers::skipped);
  for (;;) {
    jpegmarkers::MarkerSegment segment;
    DecodeStatus status = walk.Next(segment);
    if (status != DecodeStatus::ok) return status;
    switch (segment.marker) {
      case jpegmarkers::kEoi: return DecodeStatus::endOfImageBeforeScan;
      case kDht: status = ReadHuffmanTables(segment.parameters, headers.tables); break;
      case kSof3: status = ReadFrameHeader(segment.parameters, headers.frame); break;
      case kDri: status = ReadRestartInterval(segment.parameters, headers.restartInterval); break;
      case kSos: headers.scanStart = segment.end; return ReadScanHeader(segment.parameters, headers.scan);
      default:
        if (IsOtherStartOfFrame(segment.marker)) return DecodeStatus::unsupportedProcess;
        break;
    }
    if (status != DecodeStatus::ok) return status;
  }
}

// The frame and scan agree with each other and with the geometry the caller expects.
DecodeStatus CheckHeaders(const Headers& headers, const FrameGeometry& geometry) {
  const FrameHeader& frame = headers.frame;
  const ScanHeader& scan = headers.scan;
  if (frame.componentCount == 0) return DecodeStatus::missingFrameHeader;
  if (scan.componentCount != frame.componentCount) return DecodeStatus::scanComponentsMismatch;
  if (scan.selection > 7) return DecodeStatus::badPredictor;
  if (frame.precision < 2 || frame.precision > 16) return DecodeStatus::precisionInvalid;
  if (frame.samplesPerLine != geometry.columns || frame.lines != geometry.rows ||
      frame.componentCount != geometry.samplesPerPixel) {
    return DecodeStatus::geometryMismatch;
  }
  for (int32_t k = 0; k < scan.componentCount; ++k) {
    const int32_t slot = scan.tableSelectors[k];
    if (slot >= kHuffmanSlots || !headers.tables[size_t(slot)].defined) return DecodeStatus::huffmanTableMissing;
  }
  return DecodeStatus::ok;
}

}  // namespace
}  // namespace losslessjpeg

DecodeStatus DecodeLosslessJpeg(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out) {
  using namespace losslessjpeg;
  const int32_t bytesPerSample = geometry.bitsAllocated / 8;
  if (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) return DecodeStatus::geometryInvalid;
  // The frame must match this geometry, and a short scan is decoded as zero bits to its last sample.
  if (!WithinDecodeBudget(PictureBytes(geometry.rows, geometry.columns, geometry.samplesPerPixel, bytesPerSample))) {
    return DecodeStatus::overBudget;
  }
  if (const DecodeStatus status = jpegmarkers::CheckStartOfImage(stream, 4); status != DecodeStatus::ok) return status;

  Headers headers;
  if (const DecodeStatus status = ReadHeaders(stream, headers); status != DecodeStatus::ok) return status;
  if (const DecodeStatus status = CheckHeaders(headers, geometry); status != DecodeStatus::ok) return status;
  for (HuffmanTable& table : headers.tables) {
    if (table.defined) BuildDecoderTables(table);
  }

  const FrameHeader& frame = headers.frame;
  const uint64_t samples = uint64_t(frame.samplesPerLine) * uint64_t(frame.lines) * uint64_t(frame.componentCount);
  if (samples > std::numeric_limits<size_t>::max() / 4 || samples * uint64_t(bytesPerSample) > out.max_size()) {
    return DecodeStatus::overBudget;
  }
  // Not cleared: the scan writes every sample before any prediction reads it, and a failed scan
  // leaves no output.
  std::unique_ptr<uint16_t[]> image(new uint16_t[size_t(samples) != 0 ? size_t(samples) : 1]);

  ScanLayout layout;
  layout.columns = frame.samplesPerLine;
  layout.lines = frame.lines;
  layout.components = frame.componentCount;
  layout.precision = frame.precision;
  layout.selection = headers.scan.selection;
  layout.pointTransform = headers.scan.pointTransform;
  layout.restartInterval = headers.restartInterval;
  for (int32_t k = 0; k < frame.componentCount; ++k) {
    layout.tables[k] = &headers.tables[size_t(headers.scan.tableSelectors[k])];
  }
  BitReader reader;
  reader.stream = stream.data();
  reader.length = stream.size();
  reader.Reset(headers.scanStart);
  if (const DecodeStatus status = DecodeScan(reader, layout, image.get()); status != DecodeStatus::ok) return status;

  // H.1.2.1: the point transform is undone within 16 bits on the way out.
  WidenSamples({image.get(), size_t(samples)}, headers.scan.pointTransform, bytesPerSample, out);
  return DecodeStatus::ok;
}
