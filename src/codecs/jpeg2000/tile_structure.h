#pragma once
// ISO/IEC 15444-1 Annex B: a tile's components, their resolutions and bands, the precincts of each resolution
// and the code-blocks of each precinct, with the per code-block state the packet headers fill in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"
#include "codecs/jpeg2000/codestream.h"

namespace jpeg2000 {

// A codeword segment of a code-block (B.10.7, D.4): passes coded without termination between them.
struct CodewordSegment {
  int32_t passes = 0;
  int32_t maxPasses = 0;
  uint64_t length = 0;
};

struct CodeBlock {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates
  bool included = false;
  int32_t numBps = 0;
  int32_t lblock = 3;
  std::vector<CodewordSegment> segments;
  ByteBuffer data;
};

// A tag tree over a precinct band's code-blocks (B.10.2): leaves first, row by row, then each coarser level.
struct TagTree {
  struct Node {
    int32_t value;
    int32_t low;
    int32_t parent;
  };
  std::vector<Node> nodes;
  void Build(int32_t width, int32_t height);
};

struct PrecinctBand {
  int32_t blocksWide = 0, blocksHigh = 0;
  TagTree inclusion;
  TagTree zeroPlanes;
  std::vector<CodeBlock> blocks;
};

struct Precinct {
  std::array<PrecinctBand, 3> bands;
};

struct Band {
  int32_t orientation = 0;  // 0 LL, 1 HL, 2 LH, 3 HH
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t shift = 0;  // band sample u sits at tile coordinate (u << shift) + (xob << (shift - 1))
  int32_t xob = 0, yob = 0;
  int32_t mb = 0;
  float stepSize = 1.0f;
};

struct Resolution {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t ppx = 15, ppy = 15;
  int32_t xcb = 6, ycb = 6;  // code-block exponents in this resolution's bands
  int64_t precinctsWide = 0, precinctsHigh = 0;
  int32_t bandCount = 0;
  std::array<Band, 3> bands{};
  // Precincts exist from their first packet: absent ones contribute nothing.
  std::unordered_map<int64_t, Precinct> precincts;
};

// A zeroed sample plane. Allocated by calloc rather than as a vector: pages fresh from the system are zero
// already, so a large plane is not written twice before its samples arrive.
struct Plane {
  struct Free {
    void operator()(float* p) const { std::free(p); }
  };
  std::unique_ptr<float, Free> samples;

  float* data() const { return samples.get(); }
  // Throws std::bad_alloc when the memory is not there, as a vector would.
  void AllocateZeroed(size_t count) {
    samples.reset();
    if (count == 0) return;
    samples.reset(static_cast<float*>(std::calloc(count, sizeof(float))));
    if (!samples) throw std::bad_alloc();
  }
};

struct TileComponent {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t levels = 0;
  uint8_t blockStyle = 0;
  bool reversible = false;
  std::vector<Resolution> resolutions;
  Plane plane;  // (x1 - x0) x (y1 - y0)
};

// Component c of the tile whose area on the reference grid is [tx0, tx1) x [ty0, ty1) (B.3): its resolutions
// (B.5), bands with their quantization (E.1) and precinct grids (B.6). Refuses precinct sizes of 0 above
// resolution 0 and quantization with too few entries for the bands.
DecodeStatus BuildTileComponent(const Codestream& cs, const Tile& tile, int32_t c, int64_t tx0, int64_t ty0,
                                int64_t tx1, int64_t ty1, TileComponent& tc);

// Precinct k of resolution r, with its code-blocks in each band (B.6, B.7), made at its first packet.
Precinct& PrecinctOf(Resolution& res, int32_t r, int64_t k);

}  // namespace jpeg2000
