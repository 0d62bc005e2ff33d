// ISO/IEC 15444-1 Annex A: the codestream, its main header and its tile-parts.
#include "codecs/jpeg2000/codestream.h"

#include <bit>
#include <cstring>

#include "base/byte_reader.h"
#include "codecs/jpeg2000/reference_grid.h"

namespace jpeg2000 {
namespace {

constexpr uint16_t kSoc = 0xFF4F;
constexpr uint16_t kSiz = 0xFF51;
constexpr uint16_t kCod = 0xFF52;
constexpr uint16_t kCoc = 0xFF53;
constexpr uint16_t kCap = 0xFF50;
constexpr uint16_t kQcd = 0xFF5C;
constexpr uint16_t kQcc = 0xFF5D;
constexpr uint16_t kPoc = 0xFF5F;
constexpr uint16_t kPpm = 0xFF60;
constexpr uint16_t kPpt = 0xFF61;
constexpr uint16_t kSot = 0xFF90;
constexpr uint16_t kSod = 0xFF93;
constexpr uint16_t kEoc = 0xFFD9;

// A marker segment: its parameters lie in [begin, end) of the stream.
struct MarkerSegment {
  size_t begin = 0;
  size_t end = 0;
};

// SPcod / SPcoc from `pos`, A.6.1 and A.6.2.
DecodeStatus ReadCodingStyle(const ByteReader& r, size_t pos, size_t end, bool userPrecincts, CodingStyle& style) {
  if (pos > end || end - pos < 5) return DecodeStatus::badCod;
  int32_t levels = r.U8(pos);
  int32_t xcb = r.U8(pos + 1), ycb = r.U8(pos + 2);
  if (levels > kMaxLevels || xcb > 8 || ycb > 8 || xcb + ycb > 8) return DecodeStatus::badCod;
  style.levels = levels;
  style.xcb = xcb + 2;
  style.ycb = ycb + 2;
  style.blockStyle = r.U8(pos + 3);
  // Bit 6 alone: every code-block of the tile-component is an HT code-block (ISO/IEC 15444-15). With bit 7
  // each code-block may be either kind, chosen by rules not taken here: refused rather than guessed.
  if ((style.blockStyle & kHighThroughput) && (style.blockStyle & kMixedCodeBlocks))
    return DecodeStatus::unsupportedCodeBlockStyle;
  style.transformation = r.U8(pos + 4);
  pos += 5;
  for (int32_t i = 0; i <= levels; ++i) {
    if (userPrecincts) {
      if (pos >= end) return DecodeStatus::badCod;
      uint8_t b = r.U8(pos++);
      style.ppx[i] = b & 0x0F;
      style.ppy[i] = b >> 4;
    } else {
      style.ppx[i] = 15;
      style.ppy[i] = 15;
    }
  }
  return DecodeStatus::ok;
}

// Sqcd / Sqcc and its entries, A.6.4 and A.6.5.
DecodeStatus ReadQuantization(const ByteReader& r, size_t pos, size_t end, Quantization& q) {
  if (pos >= end) return DecodeStatus::badQcd;
  uint8_t sq = r.U8(pos++);
  q = Quantization{};
  q.style = sq & 0x1F;
  q.guardBits = sq >> 5;
  if (q.style > 2) return DecodeStatus::badQcd;
  while (q.count < kMaxQuantEntries) {
    if (q.style == 0) {
      if (pos >= end) break;
      q.exponent[q.count] = r.U8(pos) >> 3;
      q.mantissa[q.count] = 0;
      pos += 1;
    } else {
      if (end - pos < 2) break;
      uint16_t v = r.U16(pos, true);
      q.exponent[q.count] = uint8_t(v >> 11);
      q.mantissa[q.count] = v & 0x7FF;
      pos += 2;
    }
    ++q.count;
  }
  return q.count > 0 ? DecodeStatus::ok : DecodeStatus::badQcd;
}

// Ccoc / Cqcc: one byte, two when SIZ has more than 256 components. A segment too short for it is refused
// with the segment's own reason.
DecodeStatus ReadComponentIndex(const ByteReader& r, size_t& pos, size_t end, int32_t csiz, DecodeStatus tooShort,
                                int32_t& c) {
  if (csiz > 256) {
    if (end - pos < 2) return tooShort;
    c = r.U16(pos, true);
    pos += 2;
  } else {
    if (pos >= end) return tooShort;
    c = r.U8(pos++);
  }
  return c < csiz ? DecodeStatus::ok : DecodeStatus::badComponentIndex;
}

// COD, COC, QCD and QCC, in the main header (tile = the default record) or a tile-part header.
DecodeStatus ReadStyleSegment(const ByteReader& r, uint16_t marker, MarkerSegment s, int32_t csiz, bool inTilePart,
                              Tile& tile) {
  size_t pos = s.begin;
  switch (marker) {
    case kCod: {
      if (s.end - pos < 5) return DecodeStatus::badCod;
      CodingStyle style;
      uint8_t scod = r.U8(pos);
      if (DecodeStatus status = ReadCodingStyle(r, pos + 5, s.end, (scod & 1) != 0, style); status != DecodeStatus::ok)
        return status;
      tile.scod = scod;
      tile.progressionOrder = r.U8(pos + 1);
      tile.layers = r.U16(pos + 2, true);
      tile.mct = r.U8(pos + 4) != 0;
      tile.codingStyle = style;
      if (inTilePart) tile.hasComponentStyle.fill(false);
      return DecodeStatus::ok;
    }
    case kCoc: {
      int32_t c = 0;
      if (DecodeStatus status = ReadComponentIndex(r, pos, s.end, csiz, DecodeStatus::badCod, c);
          status != DecodeStatus::ok)
        return status;
      if (pos >= s.end) return DecodeStatus::badCod;
      uint8_t scoc = r.U8(pos++);
      CodingStyle style;
      if (DecodeStatus status = ReadCodingStyle(r, pos, s.end, (scoc & 1) != 0, style); status != DecodeStatus::ok)
        return status;
      tile.componentStyle[c] = style;
      tile.hasComponentStyle[c] = true;
      return DecodeStatus::ok;
    }
    case kQcd: {
      Quantization q;
      if (DecodeStatus status = ReadQuantization(r, pos, s.end, q); status != DecodeStatus::ok) return status;
      tile.quantization = q;
      if (inTilePart) tile.hasComponentQuantization.fill(false);
      return DecodeStatus::ok;
    }
    case kQcc: {
      int32_t c = 0;
      if (DecodeStatus status = ReadComponentIndex(r, pos, s.end, csiz, DecodeStatus::badQcd, c);
          status != DecodeStatus::ok)
        return status;
      Quantization q;
      if (DecodeStatus status = ReadQuantization(r, pos, s.end, q); status != DecodeStatus::ok) return status;
      tile.componentQuantization[c] = q;
      tile.hasComponentQuantization[c] = true;
      return DecodeStatus::ok;
    }
    default: return DecodeStatus::ok;
  }
}

// A.5.1. Component sub-sampling, more than four components and more than 16 bits are valid but not taken.
DecodeStatus ReadSiz(const ByteReader& r, MarkerSegment s, Codestream& cs) {
  if (s.end - s.begin < 36) return DecodeStatus::badSiz;
  size_t p = s.begin + 2;  // Rsiz is not used
  auto s32 = [&](size_t at) { return int32_t(r.U32(at, true)); };
  cs.xsiz = s32(p);
  cs.ysiz = s32(p + 4);
  cs.xosiz = s32(p + 8);
  cs.yosiz = s32(p + 12);
  cs.xtsiz = s32(p + 16);
  cs.ytsiz = s32(p + 20);
  cs.xtosiz = s32(p + 24);
  cs.ytosiz = s32(p + 28);
  int32_t csiz = r.U16(p + 32, true);
  if (csiz < 1) return DecodeStatus::badSiz;
  if (csiz > kMaxComponents) return DecodeStatus::unsupportedCoding;
  // A segment too short for its component entries is refused rather than read beyond.
  if (s.end - s.begin < 36 + 3 * size_t(csiz)) return DecodeStatus::badSiz;
  cs.csiz = csiz;
  if (cs.xtsiz <= 0 || cs.ytsiz <= 0) return DecodeStatus::badSiz;
  if (cs.xosiz >= cs.xsiz || cs.yosiz >= cs.ysiz) return DecodeStatus::badSiz;
  cs.width = int64_t(cs.xsiz) - cs.xosiz;
  cs.height = int64_t(cs.ysiz) - cs.yosiz;
  if (cs.width * cs.height > kMaxSamplesPerComponent) return DecodeStatus::overBudget;
  for (int32_t c = 0; c < csiz; ++c) {
    size_t e = s.begin + 36 + 3 * size_t(c);
    uint8_t ssiz = r.U8(e);
    const uint8_t xrsiz = r.U8(e + 1), yrsiz = r.U8(e + 2);
    if (xrsiz == 0 || yrsiz == 0) return DecodeStatus::badSiz;
    if (xrsiz != 1 || yrsiz != 1) return DecodeStatus::unsupportedCoding;
    cs.components[c].precision = (ssiz & 0x7F) + 1;
    cs.components[c].isSigned = (ssiz & 0x80) != 0;
    if (cs.components[c].precision > 16) return DecodeStatus::unsupportedCoding;
  }
  return DecodeStatus::ok;
}

// ISO/IEC 15444-15 A.3: CAP with the HT capabilities Ccap15, the word that follows Pcap for its bit 15
// (counted from the most significant bit as 1), after one word for each capability bit set before it. Code-block
// mixes other than all HT or HT per tile-component are refused; the rest of Ccap15 is a promise the COD and
// COC segments keep, and decoding follows them.
DecodeStatus ReadCap(const ByteReader& r, MarkerSegment s) {
  if (s.end - s.begin < 4) return DecodeStatus::ok;
  const uint32_t pcap = r.U32(s.begin, true);
  if (!(pcap & 0x00020000)) return DecodeStatus::ok;
  const size_t at = s.begin + 4 + 2 * size_t(std::popcount(pcap & 0xFFFC0000u));
  if (at > s.end || s.end - at < 2) return DecodeStatus::ok;
  const uint32_t mix = r.U16(at, true) >> 14;
  return mix == 0 || mix == 2 ? DecodeStatus::ok : DecodeStatus::unsupportedCodeBlockStyle;
}

// Reads a marker and, for a segment, its extent; false when the segment reaches past `limit`.
bool ReadSegment(const ByteReader& r, size_t pos, size_t limit, MarkerSegment& s) {
  if (limit < 4 || pos > limit - 4) return false;
  uint64_t end = uint64_t(pos) + 2 + r.U16(pos + 2, true);
  if (end > limit) return false;
  s.begin = pos + 4;
  s.end = size_t(end);
  if (s.end < s.begin) s.begin = s.end;  // a length below 2 leaves no parameters
  return true;
}

DecodeStatus ParseMainHeader(const ByteReader& r, size_t& pos, Codestream& cs) {
  bool haveSiz = false, haveCod = false, haveQcd = false;
  for (;;) {
    if (!r.Has(pos, 2)) break;
    uint16_t marker = r.U16(pos, true);
    if (marker == kSot) break;
    if (marker == kEoc) return DecodeStatus::eocInMainHeader;
    MarkerSegment s;
    if (!ReadSegment(r, pos, r.size, s)) return DecodeStatus::truncated;
    switch (marker) {
      case kSiz: {
        if (r.U16(pos + 2, true) <= 37) return DecodeStatus::badSiz;
        if (DecodeStatus status = ReadSiz(r, s, cs); status != DecodeStatus::ok) return status;
        haveSiz = true;
        break;
      }
      case kCod:
      case kCoc:
      case kQcd:
      case kQcc: {
        // Component indices are checked against Csiz, so SIZ must come first, as A.2 requires.
        if (!haveSiz) return DecodeStatus::missingSoc;
        if (DecodeStatus status = ReadStyleSegment(r, marker, s, cs.csiz, false, cs.defaultTile);
            status != DecodeStatus::ok)
          return status;
        haveCod |= marker == kCod;
        haveQcd |= marker == kQcd;
        break;
      }
      case kCap:
        if (DecodeStatus status = ReadCap(r, s); status != DecodeStatus::ok) return status;
        break;
      case kPoc:
      case kPpm:
      case kPpt: return DecodeStatus::unsupportedMarker;
      default: break;  // RGN, COM, TLM, PLM, PLT, CRG: not needed to decode
    }
    pos = s.end;
    if (r.size - pos < 4) break;
  }
  if (!haveSiz) return DecodeStatus::missingSoc;
  if (!haveCod) return DecodeStatus::missingCod;
  if (!haveQcd) return DecodeStatus::missingQcd;
  return DecodeStatus::ok;
}

DecodeStatus ParseTilePart(const ByteReader& r, size_t start, size_t end, const Codestream& cs, Tile& tile) {
  if (end - start < 14) return DecodeStatus::ok;
  size_t pos = start + 12;
  ByteReader part{r.data, end};
  while (part.Has(pos, 2)) {
    uint16_t marker = part.U16(pos, true);
    if (marker == kSod) {
      tile.data.insert(tile.data.end(), r.data + pos + 2, r.data + end);
      return DecodeStatus::ok;
    }
    MarkerSegment s;
    if (!ReadSegment(part, pos, end, s)) return DecodeStatus::truncated;
    if (marker == kPoc || marker == kPpt) return DecodeStatus::unsupportedMarker;
    if (DecodeStatus status = ReadStyleSegment(part, marker, s, cs.csiz, true, tile); status != DecodeStatus::ok)
      return status;
    pos = s.end;
  }
  return DecodeStatus::ok;
}

}  // namespace

DecodeStatus ParseCodestream(std::span<const uint8_t> stream, Codestream& cs) {
  if (stream.data() == nullptr) return DecodeStatus::missingSoc;
  ByteReader r{stream.data(), stream.size()};
  // Whatever precedes SOC + SIZ (JP2 boxes) is not used.
  size_t soc = 0;
  bool found = false;
  for (; r.Has(soc, 4); ++soc) {
    if (r.U16(soc, true) == kSoc && r.U16(soc + 2, true) == kSiz) {
      found = true;
      break;
    }
  }
  if (!found || !r.Has(soc, 6)) return DecodeStatus::missingSoc;
  size_t pos = soc + 2;
  if (DecodeStatus status = ParseMainHeader(r, pos, cs); status != DecodeStatus::ok) return status;

  int64_t across = CeilDiv(int64_t(cs.xsiz) - cs.xtosiz, cs.xtsiz);
  int64_t down = CeilDiv(int64_t(cs.ysiz) - cs.ytosiz, cs.ytsiz);
  if (across < 1 || down < 1 || across * down > kMaxTiles) return DecodeStatus::badTileGrid;
  cs.tilesAcross = int32_t(across);
  cs.tilesDown = int32_t(down);
  cs.tiles.resize(size_t(across * down));

  while (r.Has(pos, 12) && r.U16(pos, true) == kSot) {
    uint32_t isot = r.U16(pos + 4, true);
    uint32_t psot = r.U32(pos + 6, true);
    if (isot >= cs.tiles.size()) return DecodeStatus::badTileIndex;
    auto& slot = cs.tiles[isot];
    if (!slot) {
      slot = std::make_unique<Tile>(cs.defaultTile);
      slot->present = true;
    }
    size_t end = (psot == 0 || uint64_t(psot) > r.size - pos) ? r.size : pos + psot;
    if (DecodeStatus status = ParseTilePart(r, pos, end, cs, *slot); status != DecodeStatus::ok) return status;
    pos = end;
  }
  return DecodeStatus::ok;
}

}  // namespace jpeg2000
