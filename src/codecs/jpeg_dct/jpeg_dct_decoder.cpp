// ITU-T T.81 DCT-based processes with Huffman coding: the marker walk over the frame's scans, each
// scan decoded into the frame's working state, then the samples written out.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/decode_budget.h"
#include "codecs/common/marker_segments.h"
#include "codecs/jpeg_dct/bit_reader.h"
#include "codecs/jpeg_dct/decode_jpeg_dct.h"
#include "codecs/jpeg_dct/markers.h"
#include "codecs/jpeg_dct/output.h"
#include "codecs/jpeg_dct/scan_decoder.h"

namespace jpegdct {
namespace {

// The frame must be the one the caller expects: a DNL frame (no lines in its header) takes the
// caller's rows.
DecodeStatus CheckFrame(const FrameHeader& header, const FrameGeometry& geometry) {
  if (header.samplesPerLine != geometry.columns || (header.lines != 0 && header.lines != geometry.rows) ||
      header.componentCount != geometry.samplesPerPixel || geometry.rows <= 0 || geometry.columns <= 0) {
    return DecodeStatus::geometryMismatch;
  }
  return DecodeStatus::ok;
}

// Writes the rows each decoded MCU row completes.
struct Streaming {
  const FrameState* frame;
  int32_t bytesPerSample;
  ByteBuffer* out;
  int32_t written;
  static void RowDone(void* context, int32_t mcuRow) {
    Streaming& s = *static_cast<Streaming*>(context);
    const int32_t ready = RowsReadyAfter(*s.frame, mcuRow);
    WriteFrameRows(*s.frame, s.bytesPerSample, s.written, ready, *s.out);
    s.written = std::max(s.written, ready);
  }
};

}  // namespace
}  // namespace jpegdct

DecodeStatus DecodeJpegDct(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out,
                           StreamColour* colour) {
  using namespace jpegdct;
  const int32_t bytesPerSample = geometry.bitsAllocated / 8;
  if (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) return DecodeStatus::geometryInvalid;
  if (!WithinDecodeBudget(PictureBytes(geometry.rows, geometry.columns, geometry.samplesPerPixel, bytesPerSample))) {
    return DecodeStatus::overBudget;
  }
  if (const DecodeStatus status = jpegmarkers::CheckStartOfImage(stream, 4); status != DecodeStatus::ok) return status;

  // Tens of KiB of tables: not on the stack.
  auto frame = std::make_unique<FrameState>();
  ColourMarkers markers;
  FrameHeader frameHeader;
  int32_t scans = 0;
  bool streamed = false;
  jpegmarkers::MarkerWalk walk(stream, 2, jpegmarkers::StandaloneMarkers::skipped);
  for (bool more = true; more;) {
    jpegmarkers::MarkerSegment segment;
    DecodeStatus status = walk.Next(segment);
    if (status != DecodeStatus::ok) {
      // A stream cut after a scan keeps what its scans decoded.
      if (scans > 0 && status == DecodeStatus::truncated) break;
      return status;
    }
    const uint8_t marker = segment.marker;
    if (marker == jpegmarkers::kEoi) {
      if (scans == 0) return DecodeStatus::endOfImageBeforeScan;
      more = false;
    } else if (marker == kSof0 || marker == kSof1 || marker == kSof2) {
      // A second frame header (a hierarchical or damaged stream) is not ours to resolve.
      if (frameHeader.kind != FrameKind::none) return DecodeStatus::unsupportedProcess;
      FrameHeader header;
      status = ReadFrameHeader(segment.parameters, marker, header);
      if (status == DecodeStatus::ok) status = CheckFrame(header, geometry);
      if (status == DecodeStatus::ok) {
        frameHeader = header;
        // The planes are sized at the first scan, when it is known whether it can be streamed.
      }
    } else if (IsStartOfFrame(marker)) {
      return OtherStartOfFrame(marker);
    } else if (marker == kDht) {
      status = ReadHuffmanTables(segment.parameters, frame->dcTables, frame->acTables);
    } else if (marker == kDqt) {
      status = ReadQuantizationTables(segment.parameters, frame->quantization);
    } else if (marker == kDri) {
      status = ReadRestartInterval(segment.parameters, frame->restartInterval);
    } else if (marker == kApp0 || marker == kApp14) {
      ReadApplicationSegment(segment.parameters, marker, markers);
    } else if (marker == kSos) {
      if (frameHeader.kind == FrameKind::none) return DecodeStatus::missingFrameHeader;
      ScanHeader scan;
      status = ReadScanHeader(segment.parameters, frameHeader, scan);
      if (status != DecodeStatus::ok) return status;
      if (scans == 0) {
        // One sequential scan of every component, the usual frame, is written out as it is decoded,
        // a few MCU rows of working memory; other frames keep whole planes until the last scan.
        streamed = ScanStreams(frameHeader, scan);
        status = PrepareFrame(*frame, frameHeader, geometry.rows, streamed);
        if (status != DecodeStatus::ok) return status;
        SizeFrameOutput(*frame, bytesPerSample, out);
      }
      BitReader reader;
      reader.stream = stream.data();
      reader.length = stream.size();
      reader.Reset(segment.end);
      Streaming streaming{frame.get(), bytesPerSample, &out, 0};
      status = streamed ? DecodeScan(*frame, scan, reader, &Streaming::RowDone, &streaming)
                        : DecodeScan(*frame, scan, reader);
      walk.MoveTo(reader.position);
      ++scans;
      // A streamed frame is complete after its one scan.
      if (streamed) more = false;
    }
    // DNL, COM, the other APPn and anything unknown are passed over.
    if (status != DecodeStatus::ok) return status;
  }

  if (!streamed) {
    if (frame->header.kind == FrameKind::progressive) FinishProgressiveFrame(*frame);
    WriteFrameRows(*frame, bytesPerSample, 0, frame->lines, out);
  }
  if (colour) *colour = DecideStreamColour(markers, frame->header);
  return DecodeStatus::ok;
}
