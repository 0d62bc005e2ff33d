// ISO/IEC 15444-1: one frame from a codestream or a JP2 file, checked against the frame the caller expects.
#include "codecs/jpeg2000/decode_jpeg2000.h"

#include <cstdint>
#include <span>

#include "base/decode_budget.h"
#include "codecs/jpeg2000/codestream.h"
#include "codecs/jpeg2000/reconstruction.h"
#include "codecs/jpeg2000/tile_decode.h"
#include "codecs/jpeg2000/workers.h"

DecodeStatus DecodeJpeg2000(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out,
                            StreamSamples* declared) {
  using namespace jpeg2000;
  const int64_t sampleBytes = geometry.bitsAllocated / 8;
  if (geometry.rows < 0 || geometry.columns < 0 || geometry.samplesPerPixel < 0 || sampleBytes <= 0)
    return DecodeStatus::geometryInvalid;
  // The frame must match this geometry, and tiles that are missing are filled in.
  if (!WithinDecodeBudget(PictureBytes(geometry.rows, geometry.columns, geometry.samplesPerPixel, sampleBytes)))
    return DecodeStatus::overBudget;
  Codestream cs;
  if (DecodeStatus status = ParseCodestream(stream, cs); status != DecodeStatus::ok) return status;
  if (cs.width != geometry.columns || cs.height != geometry.rows || cs.csiz != geometry.samplesPerPixel)
    return DecodeStatus::geometryMismatch;
  if (declared) *declared = StreamSamples{cs.components[0].precision, cs.components[0].isSigned};
  // Tiles are decoded one at a time, every component of one as 32-bit coefficients: held to the
  // budget too, so a single-tile frame is at most 64 Mi samples.
  const int64_t tileColumns = cs.xtsiz < cs.width ? cs.xtsiz : cs.width;
  const int64_t tileRows = cs.ytsiz < cs.height ? cs.ytsiz : cs.height;
  if (!WithinDecodeBudget(PictureBytes(tileRows, tileColumns, cs.csiz, int64_t(sizeof(int32_t)))))
    return DecodeStatus::overBudget;
  uint64_t total = uint64_t(cs.width) * uint64_t(cs.height) * uint64_t(cs.csiz) * uint64_t(sampleBytes);
  if (total > SIZE_MAX) return DecodeStatus::overBudget;
  ByteBuffer samples(size_t(total), 0);
  Frame frame{.samples = samples.data(), .sampleBytes = int32_t(sampleBytes)};
  // Every present tile stores all of its samples; only a frame with tiles missing, or a tile grid starting
  // inside the image area, needs the default first.
  bool complete = cs.xtosiz <= cs.xosiz && cs.ytosiz <= cs.yosiz;
  for (const auto& tile : cs.tiles) complete = complete && tile != nullptr;
  if (!complete) FillFrame(cs, frame);
  // Declared last: destroyed first, joining the helper threads while everything they used still exists.
  Workers workers;
  for (int32_t t = 0; t < int32_t(cs.tiles.size()); ++t) {
    if (!cs.tiles[t]) continue;
    if (DecodeStatus status = DecodeTile(cs, t, frame, workers); status != DecodeStatus::ok) return status;
    cs.tiles[t].reset();  // its data is no longer needed
  }
  out = std::move(samples);
  return DecodeStatus::ok;
}
