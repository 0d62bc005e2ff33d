#pragma once
// ISO/IEC 15444-1 B.9 and B.10: tier-2 decoding. A tile's packets, read in its progression order: each packet
// header's inclusion and zero bit-plane tag trees, pass counts and codeword segment lengths, then the bodies
// handed to their code-blocks.
#include <vector>

#include "codecs/common/decode_status.h"
#include "codecs/jpeg2000/codestream.h"
#include "codecs/jpeg2000/tile_structure.h"

namespace jpeg2000 {

// Reads the tile's packets into the code-blocks of `tcs`. A stream that ends at a packet boundary gives the
// packets received; one that ends inside a packet header is `truncated`; a header no encoder can write is
// `badPacketHeader`. Bodies cut short keep the bytes there are.
DecodeStatus ReadPackets(const Tile& tile, std::vector<TileComponent>& tcs);

}  // namespace jpeg2000
