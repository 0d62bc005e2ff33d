// ISO/IEC 14495-1 (JPEG-LS) frame decoder: marker walk, scan assignment and output layout.
#include <cstdint>
#include <span>
#include <vector>

#include "base/decode_budget.h"
#include "codecs/common/marker_segments.h"
#include "codecs/common/samples.h"
#include "codecs/jpeg_ls/bit_reader.h"
#include "codecs/jpeg_ls/decode_jpeg_ls.h"
#include "codecs/jpeg_ls/markers.h"
#include "codecs/jpeg_ls/scan_decoder.h"

namespace jpegls {
namespace {

// C.2.2: the frame header against the geometry the caller expects.
DecodeStatus CheckFrame(const FrameHeader& frame, const FrameGeometry& geometry) {
  if (frame.components < 1 || frame.components > 4) return DecodeStatus::componentCountInvalid;
  if (frame.precision < 2 || frame.precision > 16) return DecodeStatus::precisionInvalid;
  // The image buffer is sized from the geometry while the scan layout takes its dimensions from
  // the frame header, so the two must agree exactly before a scan is decoded.
  if (frame.columns != geometry.columns || frame.lines != geometry.rows ||
      frame.components != geometry.samplesPerPixel) {
    return DecodeStatus::geometryMismatch;
  }
  return DecodeStatus::ok;
}

// C.2.3: the scan's layout within the frame. Non-interleaved scans fill the components in the
// order they come, whatever they name; interleaved scans hold every component, at most three.
DecodeStatus LayOutScan(const FrameHeader& frame, const ScanHeader& scan, int32_t scansDecoded, ScanLayout& layout) {
  if (scan.pointTransform != 0) return DecodeStatus::unsupportedCoding;
  if (scan.interleave > 2) return DecodeStatus::interleaveInvalid;
  layout.columns = frame.columns;
  layout.lines = frame.lines;
  layout.frameComponents = frame.components;
  layout.interleave = scan.interleave;
  // Here the count of finished scans serves as the component index: in a three-component frame the
  // second scan gets firstComponent 1, and the component identifier in its header plays no part.
  if (scan.interleave == 0) {
    if (scan.components != 1 || scansDecoded >= frame.components) return DecodeStatus::scanComponentsMismatch;
    layout.firstComponent = scansDecoded;
  } else {
    if (scan.components != frame.components) return DecodeStatus::scanComponentsMismatch;
    if (frame.components > 3) return DecodeStatus::unsupportedCoding;
  }
  return DecodeStatus::ok;
}

}  // namespace
}  // namespace jpegls

// Walks the markers, gathering the frame header and presets until a scan arrives, and decodes
// scans into one 16-bit image. `out` is written only after the last scan has been decoded, so
// every error return leaves it untouched.
DecodeStatus DecodeJpegLs(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out) {
  using namespace jpegls;
  if (const DecodeStatus status = jpegmarkers::CheckStartOfImage(stream, 6); status != DecodeStatus::ok) return status;
  const int32_t bytesPerSample = geometry.bitsAllocated / 8;
  // Only 1, 2 and 4 bytes per sample have a defined layout for 16-bit samples.
  if (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) return DecodeStatus::geometryInvalid;
  // Negative dimensions have to be refused before the casts to uint64_t below, where -1 would
  // become an enormous count.
  if (geometry.rows < 0 || geometry.columns < 0 || geometry.samplesPerPixel < 1 || geometry.samplesPerPixel > 4) {
    return DecodeStatus::geometryInvalid;
  }
  // The frame must match this geometry, and a short scan is decoded as zero bits to its last sample.
  if (!WithinDecodeBudget(PictureBytes(geometry.rows, geometry.columns, geometry.samplesPerPixel, bytesPerSample))) {
    return DecodeStatus::overBudget;
  }
  // Each factor is widened before multiplying, since 65535 x 65535 x 4 = 17179344900 does not fit
  // in 32 bits.
  const uint64_t frameSamples =
      uint64_t(geometry.rows) * uint64_t(geometry.columns) * uint64_t(geometry.samplesPerPixel);

  FrameHeader frame;
  bool frameSeen = false;
  // Kept across loop passes: presets read before one scan stay in force for later scans until
  // another preset segment replaces them.
  PresetParameters presets;
  std::vector<uint16_t> image;
  int32_t scansDecoded = 0;

  jpegmarkers::MarkerWalk walk(stream, 2, jpegmarkers::StandaloneMarkers::none);
  // A marker that matches none of the branches has no effect, and the walk simply moves on to the
  // next one.
  for (;;) {
    jpegmarkers::MarkerSegment segment;
    if (const DecodeStatus status = walk.Next(segment); status != DecodeStatus::ok) return status;
    if (segment.marker == jpegmarkers::kEoi) return DecodeStatus::endOfImageBeforeScan;

    if (segment.marker == kMarkerSof55) {
      if (const DecodeStatus status = ReadFrameHeader(segment.parameters, frame); status != DecodeStatus::ok) {
        return status;
      }
      if (const DecodeStatus status = CheckFrame(frame, geometry); status != DecodeStatus::ok) return status;
      frameSeen = true;
      // Allocated only once the header has passed CheckFrame, so a mismatched stream fails before
      // claiming this memory.
      image.assign(size_t(frameSamples), 0);
    } else if (segment.marker == kMarkerLse) {
      if (const DecodeStatus status = ReadPresets(segment.parameters, presets); status != DecodeStatus::ok) {
        return status;
      }
    } else if (segment.marker == kMarkerSos) {
      if (!frameSeen) return DecodeStatus::missingFrameHeader;
      ScanHeader scan;
      if (const DecodeStatus status = ReadScanHeader(segment.parameters, scan); status != DecodeStatus::ok) {
        return status;
      }
      ScanLayout layout;
      if (const DecodeStatus status = LayOutScan(frame, scan, scansDecoded, layout); status != DecodeStatus::ok) {
        return status;
      }
      ScanParameters parameters;
      // Resolved anew for each scan, because NEAR comes from the scan header and the presets may
      // have changed since the previous scan.
      if (!ResolveScanParameters(presets, frame.precision, scan.near, parameters)) {
        return DecodeStatus::codingParametersInvalid;
      }

      BitReader reader;
      reader.data = stream.data();
      reader.size = stream.size();
      reader.position = segment.end;
      DecodeScan(reader, parameters, layout, image.data());

      // An interleaved scan holds every component, so one completes the picture; otherwise three
      // components take three scans. Returning here leaves whatever follows the last scan unread,
      // including a missing end marker.
      if (scan.interleave != 0 || ++scansDecoded == frame.components) {
        WidenSamples(image, 0, bytesPerSample, out);
        return DecodeStatus::ok;
      }
      // The reader takes bytes ahead into its buffer but halts at a marker, so its position is
      // never past the one ending this scan. Searching from there also passes over entropy-coded
      // bytes the scan left unread.
      walk.MoveTo(FindMarker(stream, reader.position));
    }
  }
}
