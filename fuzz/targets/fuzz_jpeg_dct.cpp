// One decoder alone: a frame of the geometry in the first bytes, decoded from the rest.
#include <cstdint>
#include <cstdlib>

#include "codecs/decoders.h"
#include "geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzGeometry g;
  if (!TakeGeometry(data, size, g)) return 0;
  ByteBuffer out;
  StreamColour colour = StreamColour::unknown;
  if (DecodeJpegDct({g.stream, g.length}, {g.rows, g.columns, g.samplesPerPixel, g.bitsAllocated}, out, &colour) ==
      DecodeStatus::ok) {
    uint64_t expected =
        uint64_t(g.rows) * uint64_t(g.columns) * uint64_t(g.samplesPerPixel) * uint64_t(g.bitsAllocated / 8);
    if (out.size() != expected) std::abort();
  }
  return 0;
}
