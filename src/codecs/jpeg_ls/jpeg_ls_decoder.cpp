// ISO/IEC 14495-1 (JPEG-LS) frame decoder: marker walk, scan assignment and output layout.
#include <cstdint>
#include <limits>
#include <vector>

#include "base/byte_reader.h"
#include "base/decode_budget.h"
#include "codecs/jpeg_ls/bit_reader.h"
#include "codecs/jpeg_ls/decode_jpeg_ls.h"
#include "codecs/jpeg_ls/markers.h"
#include "codecs/jpeg_ls/scan_decoder.h"

namespace {

using namespace jpegls;

void WriteOutput(const std::vector<uint16_t>& image, int32_t bytesPerSample, ByteBuffer& out) {
  const size_t samples = image.size();
  out.resize(samples * size_t(bytesPerSample));
  uint8_t* o = out.data();
  if (bytesPerSample == 1) {
    for (size_t i = 0; i < samples; ++i) o[i] = uint8_t(image[i]);
  } else if (bytesPerSample == 2) {
    for (size_t i = 0; i < samples; ++i) {
      o[2 * i] = uint8_t(image[i]);
      o[2 * i + 1] = uint8_t(image[i] >> 8);
    }
  } else {
    for (size_t i = 0; i < samples; ++i) {
      o[4 * i] = uint8_t(image[i]);
      o[4 * i + 1] = uint8_t(image[i] >> 8);
      o[4 * i + 2] = 0;
      o[4 * i + 3] = 0;
    }
  }
}

}  // namespace

bool DecodeJpegLs(const uint8_t* stream, uint64_t length, int32_t bitsAllocated, int32_t rows, int32_t columns,
                  int32_t samplesPerPixel, ByteBuffer& out) {
  if (stream == nullptr || length < 6 || stream[0] != 0xFF || stream[1] != kMarkerSoi) return false;
  if (length > std::numeric_limits<size_t>::max()) return false;
  const int32_t bytesPerSample = bitsAllocated / 8;
  // Only 1, 2 and 4 bytes per sample have a defined layout for 16-bit samples.
  if (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) return false;
  if (rows < 0 || columns < 0 || samplesPerPixel < 1 || samplesPerPixel > 4) return false;
  // The frame must match this geometry, and a short scan is decoded as zero bits to its last sample.
  if (!WithinDecodeBudget(PictureBytes(rows, columns, samplesPerPixel, bytesPerSample))) return false;
  const uint64_t frameSamples = uint64_t(rows) * uint64_t(columns) * uint64_t(samplesPerPixel);

  const ByteReader bytes{stream, size_t(length)};
  FrameHeader frame;
  bool frameSeen = false;
  PresetParameters presets;
  std::vector<uint16_t> image;
  int32_t scansDecoded = 0;

  size_t pos = 2;
  for (;;) {
    if (bytes.size - pos < 4) return false;
    if (bytes.data[pos] != 0xFF || bytes.data[pos + 1] == 0xFF) {
      ++pos;
      continue;
    }
    Segment segment;
    segment.marker = bytes.data[pos + 1];
    segment.start = pos;
    if (segment.marker == kMarkerEoi) return false;
    segment.end = pos + 2 + size_t(bytes.U16(pos + 2, true));
    if (segment.end > bytes.size) return false;

    if (segment.marker == kMarkerSof55) {
      if (!ReadFrameHeader(bytes, segment, frame)) return false;
      if (frame.components < 1 || frame.components > 4 || frame.precision < 2 || frame.precision > 16) return false;
      if (frame.columns != columns || frame.lines != rows || frame.components != samplesPerPixel) return false;
      frameSeen = true;
      image.assign(size_t(frameSamples), 0);
    } else if (segment.marker == kMarkerLse) {
      if (!ReadPresets(bytes, segment, presets)) return false;
    } else if (segment.marker == kMarkerSos) {
      if (!frameSeen) return false;
      ScanHeader scan;
      if (!ReadScanHeader(bytes, segment, scan)) return false;
      if (scan.pointTransform != 0 || scan.interleave > 2) return false;
      ScanLayout layout;
      layout.columns = frame.columns;
      layout.lines = frame.lines;
      layout.frameComponents = frame.components;
      layout.interleave = scan.interleave;
      if (scan.interleave == 0) {
        // Non-interleaved scans fill the components in the order they come, whatever they name.
        if (scan.components != 1 || scansDecoded >= frame.components) return false;
        layout.firstComponent = scansDecoded;
      } else if (scan.components != frame.components || frame.components > 3) {
        return false;
      }
      ScanParameters parameters;
      if (!ResolveScanParameters(presets, frame.precision, scan.near, parameters)) return false;

      BitReader reader;
      reader.data = bytes.data;
      reader.size = bytes.size;
      reader.position = segment.end;
      DecodeScan(reader, parameters, layout, image.data());

      if (scan.interleave != 0 || ++scansDecoded == frame.components) {
        WriteOutput(image, bytesPerSample, out);
        return true;
      }
      pos = FindMarker(bytes, reader.position);
      continue;
    }
    pos = segment.end;
  }
}
