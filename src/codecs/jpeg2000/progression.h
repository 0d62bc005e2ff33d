#pragma once
// ISO/IEC 15444-1 B.12: the order of a tile's packets under its progression order.
#include <cstdint>
#include <vector>

#include "codecs/jpeg2000/codestream.h"
#include "codecs/jpeg2000/tile_structure.h"

namespace jpeg2000 {

struct PacketEntry {
  int32_t layer;
  int32_t resolution;
  int32_t component;
  int64_t precinct;
};

// The tile's packets in its progression order (Table A.16; a value it does not define is read as CPRL). Every
// packet takes at least one byte of the tile data, so the list stops at that many entries: the packets beyond
// could never be read.
void BuildPacketList(const Tile& tile, const std::vector<TileComponent>& tcs, std::vector<PacketEntry>& list);

}  // namespace jpeg2000
