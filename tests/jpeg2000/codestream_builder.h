#pragma once
// Small codestreams written by hand, for the header rules and the failure tables.
#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"

namespace j2k_test {

inline void Put16(ByteBuffer& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Put32(ByteBuffer& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

struct HandStream {
  uint32_t width = 8, height = 8, xo = 0, yo = 0, tileWidth = 8, tileHeight = 8;
  uint32_t components = 1;
  uint8_t ssiz = 7;  // 8-bit unsigned
  uint8_t levels = 0;
  uint8_t scod = 0;
  uint8_t progression = 0;
  uint16_t layers = 1;
  uint8_t cbExponents = 4;  // coded xcb = ycb = 4: 64 x 64
  uint8_t blockStyle = 0;
  uint8_t precinctByte = 0xFF;  // with scod bit 0
  uint8_t quantExponent = 8;    // guard bits 2: Mb = 9
};

inline ByteBuffer MainHeader(const HandStream& s) {
  ByteBuffer b;
  Put16(b, 0xFF4F);
  Put16(b, 0xFF51);
  Put16(b, 38 + 3 * s.components);
  Put16(b, 0);
  Put32(b, s.width);
  Put32(b, s.height);
  Put32(b, s.xo);
  Put32(b, s.yo);
  Put32(b, s.tileWidth);
  Put32(b, s.tileHeight);
  Put32(b, 0);
  Put32(b, 0);
  Put16(b, s.components);
  for (uint32_t c = 0; c < s.components; ++c) {
    b.push_back(s.ssiz);
    b.push_back(1);
    b.push_back(1);
  }
  uint32_t precincts = (s.scod & 1) ? s.levels + 1u : 0u;
  Put16(b, 0xFF52);
  Put16(b, 12 + precincts);
  b.push_back(s.scod);
  b.push_back(s.progression);
  Put16(b, s.layers);
  b.push_back(0);
  b.push_back(s.levels);
  b.push_back(s.cbExponents);
  b.push_back(s.cbExponents);
  b.push_back(s.blockStyle);
  b.push_back(1);  // 5-3
  for (uint32_t i = 0; i < precincts; ++i) b.push_back(s.precinctByte);
  uint32_t bands = 1 + 3u * s.levels;
  Put16(b, 0xFF5C);
  Put16(b, 3 + bands);
  b.push_back(0x40);  // no quantisation, two guard bits
  for (uint32_t i = 0; i < bands; ++i) b.push_back(uint8_t(s.quantExponent << 3));
  return b;
}

inline void AppendTilePart(ByteBuffer& b, uint16_t tile, const ByteBuffer& body, bool psotZero = false,
                           const ByteBuffer& header = {}) {
  Put16(b, 0xFF90);
  Put16(b, 10);
  Put16(b, tile);
  Put32(b, psotZero ? 0 : uint32_t(12 + header.size() + 2 + body.size()));
  b.push_back(0);
  b.push_back(0);
  b.insert(b.end(), header.begin(), header.end());
  Put16(b, 0xFF93);
  b.insert(b.end(), body.begin(), body.end());
}

// Offset of SOC in a fixture (after any JP2 boxes).
inline size_t FindSoc(const ByteBuffer& b) {
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0x4F && b[i + 2] == 0xFF && b[i + 3] == 0x51) return i;
  }
  return b.size();
}

// Offset of the first marker `marker` at or after `from`, walking marker segments of the main header.
inline size_t FindMainMarker(const ByteBuffer& b, uint16_t marker) {
  size_t pos = FindSoc(b) + 2;
  while (pos + 4 <= b.size()) {
    uint16_t m = uint16_t(b[pos] << 8 | b[pos + 1]);
    if (m == marker) return pos;
    if (m == 0xFF90) break;
    pos += 2 + size_t(b[pos + 2] << 8 | b[pos + 3]);
  }
  return b.size();
}

struct TilePartSpan {
  size_t start;
  size_t sod;  // offset of SOD
  size_t end;
  uint16_t tile;
};

// The tile-parts of a fixture (each with its Psot).
inline std::vector<TilePartSpan> TileParts(const ByteBuffer& b) {
  std::vector<TilePartSpan> parts;
  size_t pos = FindMainMarker(b, 0xFF90);
  while (pos + 12 <= b.size() && b[pos] == 0xFF && b[pos + 1] == 0x90) {
    uint32_t psot = uint32_t(b[pos + 6]) << 24 | uint32_t(b[pos + 7]) << 16 | uint32_t(b[pos + 8]) << 8 | b[pos + 9];
    size_t end = psot == 0 ? b.size() : pos + psot;
    size_t sod = pos + 12;
    while (sod + 1 < end && !(b[sod] == 0xFF && b[sod + 1] == 0x93)) sod += 2 + size_t(b[sod + 2] << 8 | b[sod + 3]);
    parts.push_back({pos, sod, end, uint16_t(b[pos + 4] << 8 | b[pos + 5])});
    pos = end;
  }
  return parts;
}

}  // namespace j2k_test
