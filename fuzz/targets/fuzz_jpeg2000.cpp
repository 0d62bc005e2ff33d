// One decoder alone: a frame of the geometry in the first bytes, decoded from the rest; then again in the portable
// forms of its vector loops, which must give the same status and the same frame.
#include <cstdint>
#include <cstdlib>

#include "codecs/decoders.h"
#include "codecs/jpeg2000/forms.h"
#include "geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzGeometry g;
  if (!TakeGeometry(data, size, g)) return 0;
  ByteBuffer out;
  const FrameGeometry geometry{
      .rows = g.rows, .columns = g.columns, .samplesPerPixel = g.samplesPerPixel, .bitsAllocated = g.bitsAllocated};
  const DecodeStatus status = DecodeJpeg2000({g.stream, g.length}, geometry, out);
  if (status == DecodeStatus::ok) {
    uint64_t expected =
        uint64_t(g.rows) * uint64_t(g.columns) * uint64_t(g.samplesPerPixel) * uint64_t(g.bitsAllocated / 8);
    if (out.size() != expected) std::abort();
  }
  ByteBuffer portable;
  jpeg2000::SetForms(jpeg2000::Forms::portable);
  const DecodeStatus portableStatus = DecodeJpeg2000({g.stream, g.length}, geometry, portable);
  jpeg2000::SetForms(jpeg2000::Forms::best);
  if (portableStatus != status || (status == DecodeStatus::ok && portable != out)) std::abort();
  return 0;
}
