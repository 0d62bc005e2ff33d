#pragma once
// ISO/IEC 15444-1 Annex A: the codestream's records. The main header gives the image and tile grid (SIZ) and
// the default coding style and quantization (COD, COC, QCD, QCC); each tile collects its tile-parts' header
// segments, which override those defaults, and its packet data.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"

namespace jpeg2000 {

constexpr int32_t kMaxComponents = 4;
constexpr int32_t kMaxLevels = 32;
constexpr int32_t kMaxQuantEntries = 100;
constexpr int32_t kMaxTiles = 65535;
constexpr int64_t kMaxSamplesPerComponent = 268435456;

// Code-block style bits (Table A.19).
constexpr uint8_t kBypass = 0x01;
constexpr uint8_t kReset = 0x02;
constexpr uint8_t kTermAll = 0x04;
constexpr uint8_t kVerticalCausal = 0x08;
constexpr uint8_t kSegmentMark = 0x20;
// ISO/IEC 15444-15 Table A.4: HT code-blocks, and with them bit 7: HT and MQ code-blocks mixed.
constexpr uint8_t kHighThroughput = 0x40;
constexpr uint8_t kMixedCodeBlocks = 0x80;

// SPcod / SPcoc, A.6.1 and A.6.2.
struct CodingStyle {
  int32_t levels = 0;  // NL
  int32_t xcb = 6;     // code-block width exponent
  int32_t ycb = 6;
  uint8_t blockStyle = 0;
  uint8_t transformation = 0;  // 0 = 9-7 irreversible, 1 = 5-3 reversible
  std::array<uint8_t, kMaxLevels + 1> ppx{};
  std::array<uint8_t, kMaxLevels + 1> ppy{};
};

// Sqcd / Sqcc and their entries, A.6.4 and A.6.5.
struct Quantization {
  int32_t style = 0;  // 0 none, 1 scalar derived, 2 scalar expounded
  int32_t guardBits = 0;
  int32_t count = 0;
  std::array<uint8_t, kMaxQuantEntries> exponent{};
  std::array<uint16_t, kMaxQuantEntries> mantissa{};
};

// One tile's coding parameters (the main header's, overridden by its tile-part headers) and its packet data,
// the bodies of all its tile-parts in the order they came.
struct Tile {
  int32_t progressionOrder = 0;
  int32_t layers = 0;
  bool mct = false;
  uint8_t scod = 0;
  CodingStyle codingStyle;
  std::array<CodingStyle, kMaxComponents> componentStyle{};
  std::array<bool, kMaxComponents> hasComponentStyle{};
  Quantization quantization;
  std::array<Quantization, kMaxComponents> componentQuantization{};
  std::array<bool, kMaxComponents> hasComponentQuantization{};
  bool present = false;
  ByteBuffer data;

  const CodingStyle& StyleOf(int32_t c) const { return hasComponentStyle[c] ? componentStyle[c] : codingStyle; }
  const Quantization& QuantizationOf(int32_t c) const {
    return hasComponentQuantization[c] ? componentQuantization[c] : quantization;
  }
};

struct ComponentInfo {
  int32_t precision = 8;
  bool isSigned = false;
};

struct Codestream {
  int32_t xsiz = 0, ysiz = 0, xosiz = 0, yosiz = 0;
  int32_t xtsiz = 0, ytsiz = 0, xtosiz = 0, ytosiz = 0;
  int32_t csiz = 0;
  std::array<ComponentInfo, kMaxComponents> components{};
  int64_t width = 0, height = 0;  // the image area, Xsiz - XOsiz by Ysiz - YOsiz
  int32_t tilesAcross = 0, tilesDown = 0;
  Tile defaultTile;
  // Tile records exist from the first SOT naming them; the rest of the grid is absent.
  std::vector<std::unique_ptr<Tile>> tiles;
};

// The codestream from its SOC (whatever precedes SOC + SIZ, such as JP2 boxes, is not used): main header and
// tile-parts. Answers the first reason a segment is refused or malformed.
DecodeStatus ParseCodestream(std::span<const uint8_t> stream, Codestream& codestream);

}  // namespace jpeg2000
