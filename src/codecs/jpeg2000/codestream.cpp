// ISO/IEC 15444-1 Annex A: the codestream, its main header and its tile-parts.
#include <cstring>

#include "base/byte_reader.h"
#include "base/decode_budget.h"
#include "codecs/jpeg2000/decode_jpeg2000.h"
#include "codecs/jpeg2000/jpeg2000_internal.h"

namespace {

constexpr uint16_t kSoc = 0xFF4F;
constexpr uint16_t kSiz = 0xFF51;
constexpr uint16_t kCod = 0xFF52;
constexpr uint16_t kCoc = 0xFF53;
constexpr uint16_t kQcd = 0xFF5C;
constexpr uint16_t kQcc = 0xFF5D;
constexpr uint16_t kPoc = 0xFF5F;
constexpr uint16_t kPpm = 0xFF60;
constexpr uint16_t kPpt = 0xFF61;
constexpr uint16_t kSot = 0xFF90;
constexpr uint16_t kSod = 0xFF93;
constexpr uint16_t kEoc = 0xFFD9;

// A marker segment: its parameters lie in [begin, end) of the stream.
struct Segment {
  size_t begin = 0;
  size_t end = 0;
};

// SPcod / SPcoc from `pos`, A.6.1 and A.6.2.
bool ReadCodingStyle(const ByteReader& r, size_t pos, size_t end, bool userPrecincts, J2kCodingStyle& style) {
  if (pos > end || end - pos < 5) return false;
  int32_t levels = r.U8(pos);
  int32_t xcb = r.U8(pos + 1), ycb = r.U8(pos + 2);
  if (levels > kJ2kMaxLevels || xcb > 8 || ycb > 8 || xcb + ycb > 8) return false;
  style.levels = levels;
  style.xcb = xcb + 2;
  style.ycb = ycb + 2;
  style.blockStyle = r.U8(pos + 3);
  // Bit 6 selects the ISO/IEC 15444-15 (HT) block coder for some or all code-blocks. Decoding them with the
  // MQ passes would give noise with a success result, so such a codestream is refused until the HT block
  // decoder is here.
  if (style.blockStyle & kJ2kHighThroughput) return false;
  style.transformation = r.U8(pos + 4);
  pos += 5;
  for (int32_t i = 0; i <= levels; ++i) {
    if (userPrecincts) {
      if (pos >= end) return false;
      uint8_t b = r.U8(pos++);
      style.ppx[i] = b & 0x0F;
      style.ppy[i] = b >> 4;
    } else {
      style.ppx[i] = 15;
      style.ppy[i] = 15;
    }
  }
  return true;
}

// Sqcd / Sqcc and its entries, A.6.4 and A.6.5.
bool ReadQuantization(const ByteReader& r, size_t pos, size_t end, J2kQuantization& q) {
  if (pos >= end) return false;
  uint8_t sq = r.U8(pos++);
  q = J2kQuantization{};
  q.style = sq & 0x1F;
  q.guardBits = sq >> 5;
  if (q.style > 2) return false;
  while (q.count < kJ2kMaxQuantEntries) {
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
  return q.count > 0;
}

bool ReadComponentIndex(const ByteReader& r, size_t& pos, size_t end, int32_t csiz, int32_t& c) {
  if (csiz > 256) {
    if (end - pos < 2) return false;
    c = r.U16(pos, true);
    pos += 2;
  } else {
    if (pos >= end) return false;
    c = r.U8(pos++);
  }
  return c < csiz;
}

// COD, COC, QCD and QCC, in the main header (tile = the default record) or a tile-part header.
bool ReadStyleSegment(const ByteReader& r, uint16_t marker, Segment s, int32_t csiz, bool inTilePart, J2kTile& tile) {
  size_t pos = s.begin;
  switch (marker) {
    case kCod: {
      if (s.end - pos < 5) return false;
      J2kCodingStyle style;
      uint8_t scod = r.U8(pos);
      if (!ReadCodingStyle(r, pos + 5, s.end, (scod & 1) != 0, style)) return false;
      tile.scod = scod;
      tile.progressionOrder = r.U8(pos + 1);
      tile.layers = r.U16(pos + 2, true);
      tile.mct = r.U8(pos + 4) != 0;
      tile.codingStyle = style;
      if (inTilePart) tile.hasComponentStyle.fill(false);
      return true;
    }
    case kCoc: {
      int32_t c = 0;
      if (!ReadComponentIndex(r, pos, s.end, csiz, c) || pos >= s.end) return false;
      uint8_t scoc = r.U8(pos++);
      J2kCodingStyle style;
      if (!ReadCodingStyle(r, pos, s.end, (scoc & 1) != 0, style)) return false;
      tile.componentStyle[c] = style;
      tile.hasComponentStyle[c] = true;
      return true;
    }
    case kQcd: {
      J2kQuantization q;
      if (!ReadQuantization(r, pos, s.end, q)) return false;
      tile.quantization = q;
      if (inTilePart) tile.hasComponentQuantization.fill(false);
      return true;
    }
    case kQcc: {
      int32_t c = 0;
      if (!ReadComponentIndex(r, pos, s.end, csiz, c)) return false;
      J2kQuantization q;
      if (!ReadQuantization(r, pos, s.end, q)) return false;
      tile.componentQuantization[c] = q;
      tile.hasComponentQuantization[c] = true;
      return true;
    }
    default: return true;
  }
}

bool ReadSiz(const ByteReader& r, Segment s, J2kImage& image) {
  if (s.end - s.begin < 36) return false;
  size_t p = s.begin + 2;  // Rsiz is not used
  auto s32 = [&](size_t at) { return int32_t(r.U32(at, true)); };
  image.xsiz = s32(p);
  image.ysiz = s32(p + 4);
  image.xosiz = s32(p + 8);
  image.yosiz = s32(p + 12);
  image.xtsiz = s32(p + 16);
  image.ytsiz = s32(p + 20);
  image.xtosiz = s32(p + 24);
  image.ytosiz = s32(p + 28);
  int32_t csiz = r.U16(p + 32, true);
  if (csiz < 1 || csiz > kJ2kMaxComponents) return false;
  // A segment too short for its component entries is refused rather than read beyond.
  if (s.end - s.begin < 36 + 3 * size_t(csiz)) return false;
  image.csiz = csiz;
  if (image.xtsiz <= 0 || image.ytsiz <= 0) return false;
  if (image.xosiz >= image.xsiz || image.yosiz >= image.ysiz) return false;
  image.width = int64_t(image.xsiz) - image.xosiz;
  image.height = int64_t(image.ysiz) - image.yosiz;
  if (image.width * image.height > kJ2kMaxSamplesPerComponent) return false;
  for (int32_t c = 0; c < csiz; ++c) {
    size_t e = s.begin + 36 + 3 * size_t(c);
    uint8_t ssiz = r.U8(e);
    if (r.U8(e + 1) != 1 || r.U8(e + 2) != 1) return false;
    image.components[c].precision = (ssiz & 0x7F) + 1;
    image.components[c].isSigned = (ssiz & 0x80) != 0;
    if (image.components[c].precision > 16) return false;
  }
  return true;
}

// Reads a marker and, for a segment, its extent; false when the segment reaches past `limit`.
bool ReadSegment(const ByteReader& r, size_t pos, size_t limit, Segment& s) {
  if (limit < 4 || pos > limit - 4) return false;
  uint64_t end = uint64_t(pos) + 2 + r.U16(pos + 2, true);
  if (end > limit) return false;
  s.begin = pos + 4;
  s.end = size_t(end);
  if (s.end < s.begin) s.begin = s.end;  // a length below 2 leaves no parameters
  return true;
}

bool ParseMainHeader(const ByteReader& r, size_t& pos, J2kImage& image) {
  bool haveSiz = false, haveCod = false, haveQcd = false;
  for (;;) {
    if (!r.Has(pos, 2)) break;
    uint16_t marker = r.U16(pos, true);
    if (marker == kSot) break;
    if (marker == kEoc) return false;
    Segment s;
    if (!ReadSegment(r, pos, r.size, s)) return false;
    switch (marker) {
      case kSiz:
        if (r.U16(pos + 2, true) <= 37 || !ReadSiz(r, s, image)) return false;
        haveSiz = true;
        break;
      case kCod:
      case kCoc:
      case kQcd:
      case kQcc:
        // Component indices are checked against Csiz, so SIZ must come first, as A.2 requires.
        if (!haveSiz || !ReadStyleSegment(r, marker, s, image.csiz, false, image.defaultTile)) return false;
        haveCod |= marker == kCod;
        haveQcd |= marker == kQcd;
        break;
      case kPoc:
      case kPpm:
      case kPpt: return false;
      default: break;  // RGN, COM, TLM, PLM, PLT, CRG: not needed to decode
    }
    pos = s.end;
    if (r.size - pos < 4) break;
  }
  return haveSiz && haveCod && haveQcd;
}

bool ParseTilePart(const ByteReader& r, size_t start, size_t end, J2kImage& image, J2kTile& tile) {
  if (end - start < 14) return true;
  size_t pos = start + 12;
  ByteReader part{r.data, end};
  while (part.Has(pos, 2)) {
    uint16_t marker = part.U16(pos, true);
    if (marker == kSod) {
      tile.data.insert(tile.data.end(), r.data + pos + 2, r.data + end);
      return true;
    }
    Segment s;
    if (!ReadSegment(part, pos, end, s)) return false;
    if (marker == kPoc || marker == kPpt) return false;
    if (!ReadStyleSegment(part, marker, s, image.csiz, true, tile)) return false;
    pos = s.end;
  }
  return true;
}

}  // namespace

bool ParseJ2kCodestream(const uint8_t* stream, uint64_t length, J2kImage& image) {
  if (stream == nullptr || length > SIZE_MAX) return false;
  ByteReader r{stream, size_t(length)};
  // Whatever precedes SOC + SIZ (JP2 boxes) is not used.
  size_t soc = 0;
  bool found = false;
  for (; r.Has(soc, 4); ++soc) {
    if (r.U16(soc, true) == kSoc && r.U16(soc + 2, true) == kSiz) {
      found = true;
      break;
    }
  }
  if (!found || !r.Has(soc, 6)) return false;
  size_t pos = soc + 2;
  if (!ParseMainHeader(r, pos, image)) return false;

  int64_t across = J2kCeilDiv(int64_t(image.xsiz) - image.xtosiz, image.xtsiz);
  int64_t down = J2kCeilDiv(int64_t(image.ysiz) - image.ytosiz, image.ytsiz);
  if (across < 1 || down < 1 || across * down > kJ2kMaxTiles) return false;
  image.tilesAcross = int32_t(across);
  image.tilesDown = int32_t(down);
  image.tiles.resize(size_t(across * down));

  while (r.Has(pos, 12) && r.U16(pos, true) == kSot) {
    uint32_t isot = r.U16(pos + 4, true);
    uint32_t psot = r.U32(pos + 6, true);
    if (isot >= image.tiles.size()) return false;
    auto& slot = image.tiles[isot];
    if (!slot) {
      slot = std::make_unique<J2kTile>(image.defaultTile);
      slot->present = true;
    }
    size_t end = (psot == 0 || uint64_t(psot) > r.size - pos) ? r.size : pos + psot;
    if (!ParseTilePart(r, pos, end, image, *slot)) return false;
    pos = end;
  }
  return true;
}

bool DecodeJpeg2000(const uint8_t* stream, uint64_t length, int32_t bitsAllocated, int32_t rows, int32_t columns,
                    int32_t samplesPerPixel, ByteBuffer& out) {
  // The frame must match this geometry, and tiles that are missing are filled in.
  if (!WithinDecodeBudget(PictureBytes(rows, columns, samplesPerPixel, bitsAllocated / 8))) return false;
  J2kImage image;
  if (!ParseJ2kCodestream(stream, length, image)) return false;
  if (image.width != columns || image.height != rows || image.csiz != samplesPerPixel) return false;
  // Tiles are decoded one at a time, every component of one as 32-bit coefficients: held to the
  // budget too, so a single-tile frame is at most 64 Mi samples.
  const int64_t tileColumns = image.xtsiz < image.width ? image.xtsiz : image.width;
  const int64_t tileRows = image.ytsiz < image.height ? image.ytsiz : image.height;
  if (!WithinDecodeBudget(PictureBytes(tileRows, tileColumns, image.csiz, int64_t(sizeof(int32_t))))) return false;
  int64_t sampleBytes = bitsAllocated / 8;
  if (sampleBytes <= 0) return false;
  uint64_t total = uint64_t(image.width) * uint64_t(image.height) * uint64_t(image.csiz) * uint64_t(sampleBytes);
  if (total > SIZE_MAX) return false;
  ByteBuffer frame(size_t(total), 0);
  image.frame = frame.data();
  image.sampleBytes = int32_t(sampleBytes);
  // Every present tile stores all of its samples; only a frame with tiles missing, or a tile grid starting
  // inside the image area, needs the default first.
  bool complete = image.xtosiz <= image.xosiz && image.ytosiz <= image.yosiz;
  for (const auto& tile : image.tiles) complete = complete && tile != nullptr;
  if (!complete) FillJ2kFrame(image);
  for (int32_t t = 0; t < int32_t(image.tiles.size()); ++t) {
    if (!image.tiles[t]) continue;
    if (!DecodeJ2kTile(image, t)) return false;
    image.tiles[t].reset();  // its data is no longer needed
  }
  out = std::move(frame);
  return true;
}
