// The codestream rules: locating it, the main header with its refusals, marker precedence, tile-parts.
#include <gtest/gtest.h>

#include "codecs/decoders.h"
#include "codestream_builder.h"
#include "decode_reason.h"
#include "openjpeg_reference.h"

namespace {

using namespace j2k_test;

using Geometry = FrameGeometry;

// The expected geometry comes from OpenJPEG's decode of the same stream, not from the decoder
// under test. EXPECT is used because gtest's ASSERT macros cannot return from a function with a
// value; a failed reference decode is recorded and the test goes on with whatever truth holds.
Geometry GeometryOf(const ByteBuffer& stream) {
  ReferenceImage truth;
  EXPECT_TRUE(DecodeWithOpenJpeg(stream, truth));
  return j2k_test::GeometryOf(truth);
}

// Gives the outcome as text, so that tests compare it with Reason(status) and a mismatch prints
// readable words.
std::string_view Decode(const ByteBuffer& stream, const Geometry& g, ByteBuffer& out) {
  return DecodeReason(stream, g, out);
}

// An empty buffer stands for any failure. Two failed decodes therefore compare equal, which is why
// callers assert that a result is not empty, or check its size, before using it as the expected
// value.
ByteBuffer DecodeOrEmpty(const ByteBuffer& stream, const Geometry& g) {
  ByteBuffer out;
  if (DecodeJpeg2000(stream, g, out) != DecodeStatus::ok) out.clear();
  return out;
}

const Geometry kGray23x37{.rows = 23, .columns = 37, .samplesPerPixel = 1, .bitsAllocated = 8};

// Overwrites four bytes in place, most significant first, as codestream fields are stored. The
// buffer must already reach at + 4.
void Patch32(ByteBuffer& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

TEST(Jpeg2000Codestream, Jp2BoxesAreSkippedAndDecodeLikeTheBareCodestream) {
  ByteBuffer jp2 = ReadFixture("gray8_jp2.jp2");
  ByteBuffer bare(jp2.begin() + ptrdiff_t(FindSoc(jp2)), jp2.end());
  Geometry g = GeometryOf(jp2);
  ByteBuffer a = DecodeOrEmpty(jp2, g), b = DecodeOrEmpty(bare, g);
  // Without this check the comparison below would also pass if both decodes failed.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST(Jpeg2000Codestream, RefusesStreamsWithoutSocFollowedBySiz) {
  ByteBuffer out;
  const Geometry one{.rows = 1, .columns = 1, .samplesPerPixel = 1, .bitsAllocated = 8};
  // SOC is present but the next marker is COD (FF52), and SIZ must follow SOC directly.
  const uint8_t noSiz[] = {0xFF, 0x4F, 0xFF, 0x52, 0, 0, 0, 0};
  EXPECT_EQ(Reason(DecodeJpeg2000(noSiz, one, out)), Reason(DecodeStatus::missingSoc));
  // Both markers are right, yet the stream ends inside the length field of SIZ; this too counts as
  // a missing start.
  const uint8_t tooShort[] = {0xFF, 0x4F, 0xFF, 0x51, 0};
  EXPECT_EQ(Reason(DecodeJpeg2000(tooShort, one, out)), Reason(DecodeStatus::missingSoc));
  EXPECT_EQ(Reason(DecodeJpeg2000({}, one, out)), Reason(DecodeStatus::missingSoc));
}

TEST(Jpeg2000Codestream, RefusesAnImageThatDiffersFromTheDescription) {
  ByteBuffer stream = ReadFixture("rgb8_53_rct.j2k");
  Geometry g = GeometryOf(stream);
  ByteBuffer out;
  EXPECT_EQ(Decode(stream, g, out), Reason(DecodeStatus::ok));
  // Each entry changes one property of the true geometry: one row more, one column fewer, one
  // sample per pixel instead of three. The fields are rows, columns, samples per pixel and bits
  // allocated.
  const Geometry wrong[] = {{g.rows + 1, g.columns, 3, 8}, {g.rows, g.columns - 1, 3, 8}, {g.rows, g.columns, 1, 8}};
  for (const Geometry& w : wrong) EXPECT_EQ(Decode(stream, w, out), Reason(DecodeStatus::geometryMismatch));
  // A geometry no frame can have is refused before the stream is read.
  const Geometry impossible[] = {{-1, g.columns, 3, 8}, {g.rows, g.columns, 3, 4}, {g.rows, g.columns, -3, 8}};
  for (const Geometry& w : impossible) EXPECT_EQ(Decode(stream, w, out), Reason(DecodeStatus::geometryInvalid));
}

// One field of the SIZ segment to overwrite. Offsets count from the first byte of the marker, so
// Lsiz is at 2, Xsiz at 6, Csiz at 38 and the first component's Ssiz at 40. The width in bytes
// selects how the value is written.
struct SizCase {
  const char* what;
  size_t offset;  // from the SIZ marker
  uint32_t value;
  int bytes;
  DecodeStatus reason;
};

TEST(Jpeg2000Codestream, RefusesSizValuesOutsideTheSupportedRange) {
  // Ssiz holds the precision minus one, so 16 means 17 bits. XOsiz equal to the width of 37 leaves
  // an image area of 37 - 37 = 0 columns. The huge Xsiz also contradicts the description passed
  // in, but the expected reason is the budget, so that check has to come first.
  const SizCase cases[] = {
      {"Lsiz 37", 2, 37, 2, DecodeStatus::badSiz},
      {"Lsiz past the end", 2, 0xFFFF, 2, DecodeStatus::truncated},
      {"five components", 38, 5, 2, DecodeStatus::unsupportedCoding},
      {"no components", 38, 0, 2, DecodeStatus::badSiz},
      {"tile width 0", 22, 0, 4, DecodeStatus::badSiz},
      {"tile height 0", 26, 0, 4, DecodeStatus::badSiz},
      {"negative tile width", 22, 0x80000000u, 4, DecodeStatus::badSiz},
      {"XOsiz at Xsiz", 14, 37, 4, DecodeStatus::badSiz},
      {"YOsiz beyond Ysiz", 18, 1000, 4, DecodeStatus::badSiz},
      {"XTOsiz at Xsiz: no tile in the image area", 30, 37, 4, DecodeStatus::badTileGrid},
      {"precision 17", 40, 16, 1, DecodeStatus::unsupportedCoding},
      {"XRsiz 2", 41, 2, 1, DecodeStatus::unsupportedCoding},
      {"YRsiz 0", 42, 0, 1, DecodeStatus::badSiz},
      {"Xsiz huge", 6, 0x7FFFFFFFu, 4, DecodeStatus::overBudget},
  };
  ByteBuffer original = ReadFixture("gray8_lrcp.j2k");
  // SOC is a bare two-byte marker without a length, so SIZ starts two bytes after it.
  size_t siz = FindSoc(original) + 2;
  for (const SizCase& c : cases) {
    // Each case patches a fresh copy, so exactly one field is wrong at a time.
    ByteBuffer stream = original;
    if (c.bytes == 4) {
      Patch32(stream, siz + c.offset, c.value);
    } else if (c.bytes == 2) {
      stream[siz + c.offset] = uint8_t(c.value >> 8);
      stream[siz + c.offset + 1] = uint8_t(c.value);
    } else {
      stream[siz + c.offset] = uint8_t(c.value);
    }
    ByteBuffer out;
    EXPECT_EQ(Decode(stream, kGray23x37, out), Reason(c.reason)) << c.what;
  }
}

TEST(Jpeg2000Codestream, AcceptsTheSampleLimitAndRefusesOneColumnMore) {
  HandStream s;
  // 16385 x 16384 is 2^28 + 16384 samples, one column of 16384 above the limit of 2^28.
  s.width = 16385;
  s.height = 16384;
  // With 1024 x 1024 tiles the grid is 17 x 16 = 272 tiles; the default 8 x 8 would make over four
  // million.
  s.tileWidth = s.tileHeight = 1024;
  ByteBuffer stream = MainHeader(s);
  Put16(stream, 0xFFD9);
  ByteBuffer out;
  EXPECT_EQ(Decode(stream, {16384, 16385, 1, 8}, out), Reason(DecodeStatus::overBudget));
  // The description is wrong as well here, and the budget is still the reason given: the limit is
  // checked before the image is compared with the description.
  EXPECT_EQ(Decode(stream, {1, 1, 1, 8}, out), Reason(DecodeStatus::overBudget));
  s.width = 1 << 16;  // 2^28 samples exactly, checked without decoding it: the description differs
  s.height = 1 << 12;
  stream = MainHeader(s);
  Put16(stream, 0xFFD9);
  EXPECT_EQ(Decode(stream, {1, 1, 1, 8}, out), Reason(DecodeStatus::geometryMismatch));
}

TEST(Jpeg2000Codestream, MainHeaderFollowedOnlyByEocGivesTheInitialValue) {
  HandStream s;
  s.ssiz = 11;  // 12-bit unsigned
  ByteBuffer stream = MainHeader(s);
  Put16(stream, 0xFFD9);
  ByteBuffer out;
  ASSERT_EQ(Decode(stream, {8, 8, 1, 16}, out), Reason(DecodeStatus::ok));
  // Samples without data sit at the middle of the unsigned range, 2^(12 - 1) = 2048, stored low
  // byte first as 00 08.
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | out[i + 1] << 8, 2048);
  // With four bytes after the last segment, EOC lies inside the main header.
  Put16(stream, 0);
  stream[stream.size() - 4] = 0xFF;
  stream[stream.size() - 3] = 0xD9;
  EXPECT_EQ(Decode(stream, {8, 8, 1, 16}, out), Reason(DecodeStatus::eocInMainHeader));
}

TEST(Jpeg2000Codestream, RefusesMissingCodOrQcdAndProgressionChangesAndPackedHeaders) {
  ByteBuffer original = ReadFixture("gray8_lrcp.j2k");
  Geometry g{23, 37, 1, 8};
  ByteBuffer out;
  // COD and QCD are both mandatory in the main header, and each absence has its own status.
  const std::pair<uint16_t, DecodeStatus> removals[] = {{0xFF52, DecodeStatus::missingCod},
                                                        {0xFF5C, DecodeStatus::missingQcd}};
  for (auto [removed, reason] : removals) {
    ByteBuffer stream = original;
    size_t at = FindMainMarker(stream, removed);
    // FindMainMarker returns the buffer size when the marker is absent; reading the length below
    // would then run past the end.
    ASSERT_LT(at, stream.size());
    // The stored length counts itself and the parameters but not the marker, hence the extra 2.
    size_t length = 2 + size_t(stream[at + 2] << 8 | stream[at + 3]);
    stream.erase(stream.begin() + ptrdiff_t(at), stream.begin() + ptrdiff_t(at + length));
    EXPECT_EQ(Decode(stream, g, out), Reason(reason)) << std::hex << removed;
  }
  // POC, PPM and PPT in turn. Each is a minimal segment, length 4 with two zero bytes, put in
  // front of QCD so that it lies inside the main header.
  for (uint16_t refused : {uint16_t(0xFF5F), uint16_t(0xFF60), uint16_t(0xFF61)}) {
    ByteBuffer stream = original;
    size_t at = FindMainMarker(stream, 0xFF5C);
    ByteBuffer segment;
    Put16(segment, refused);
    Put16(segment, 4);
    Put16(segment, 0);
    stream.insert(stream.begin() + ptrdiff_t(at), segment.begin(), segment.end());
    EXPECT_EQ(Decode(stream, g, out), Reason(DecodeStatus::unsupportedMarker)) << std::hex << refused;
  }
  // PPM is left out because the standard allows it in the main header only.
  for (uint16_t refused : {uint16_t(0xFF5F), uint16_t(0xFF61)}) {
    ByteBuffer stream = original;
    TilePartSpan part = TileParts(stream).at(0);
    ByteBuffer segment;
    Put16(segment, refused);
    Put16(segment, 4);
    Put16(segment, 0);
    stream.insert(stream.begin() + ptrdiff_t(part.sod), segment.begin(), segment.end());
    // Psot, six bytes into SOT, has to grow by the six inserted bytes. Otherwise the tile-part
    // would end six bytes early, and the stream would be damaged in a second way.
    Patch32(stream, part.start + 6, uint32_t(part.end - part.start + segment.size()));
    EXPECT_EQ(Decode(stream, g, out), Reason(DecodeStatus::unsupportedMarker)) << "tile-part " << std::hex << refused;
  }
}

TEST(Jpeg2000Codestream, RefusesCodingStyleValuesOutOfRange) {
  ByteBuffer original = ReadFixture("gray8_lrcp.j2k");
  size_t cod = FindMainMarker(original, 0xFF52);
  // Offsets count from the COD marker: 4 is Scod, 9 the level count, 10 and 11 the block
  // exponents. Exponents are stored minus 2, so 9 means 2^11, above the limit of 2^10. Setting
  // Scod to 1 announces precinct bytes that the unchanged segment length has no room for.
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {{"33 levels", 9, 33}, {"xcb 9", 10, 9}, {"xcb + ycb 9", 10, 5}, {"precinct bytes missing", 4, 1}};
  for (const Case& c : cases) {
    ByteBuffer stream = original;
    stream[cod + c.offset] = c.value;
    // The sum rule needs both exponents: stored 5 and 4 mean 7 + 6 = 13, above the limit of 12,
    // although each is valid alone.
    if (c.offset == 10 && c.value == 5) stream[cod + 11] = 4;
    ByteBuffer out;
    EXPECT_EQ(Decode(stream, kGray23x37, out), Reason(DecodeStatus::badCod)) << c.what;
  }
  ByteBuffer stream = original;
  size_t qcd = FindMainMarker(stream, 0xFF5C);
  // The low five bits hold the style, of which 0 to 2 are defined; the high three keep two guard
  // bits.
  stream[qcd + 4] = 0x43;  // style 3
  ByteBuffer out;
  EXPECT_EQ(Decode(stream, kGray23x37, out), Reason(DecodeStatus::badQcd));
}

// One 8 x 8 tile made by hand, each case with one segment added to the main header or the tile-part header.
TEST(Jpeg2000Codestream, RefusesCodingParametersForTheirOwnReason) {
  // Builds a whole marker segment. The length covers its own two bytes and the parameters, so a
  // CAP with six parameter bytes gets length 8.
  auto segment = [](uint16_t marker, std::initializer_list<uint8_t> parameters) {
    ByteBuffer b;
    Put16(b, marker);
    Put16(b, uint32_t(2 + parameters.size()));
    for (uint8_t parameter : parameters) b.push_back(parameter);
    return b;
  };
  HandStream plain;
  HandStream ht;
  // Bit 0x40 of the block style selects HT code-blocks; 0xC0 adds the bit that allows HT and MQ
  // blocks to be mixed.
  ht.blockStyle = 0x40;
  HandStream mixed;
  mixed.blockStyle = 0xC0;
  // CAP: Pcap with the HT capability only, then Ccap15 (ISO/IEC 15444-15 A.3).
  auto cap = [&](uint16_t ccap15) {
    return segment(0xFF50, {0x00, 0x02, 0x00, 0x00, uint8_t(ccap15 >> 8), uint8_t(ccap15)});
  };
  HandStream twoLevels;
  // One decomposition level gives 1 + 3 = 4 subbands, so a QCD without quantisation needs four
  // entries.
  twoLevels.levels = 1;
  // Extra segments go either behind the main header's QCD or between SOT and SOD. Component
  // indices start at 0, so index 1 is already out of range for one component. The last case claims
  // 64 bytes where only SOD and one body byte follow.
  struct Case {
    const char* what;
    HandStream s;
    ByteBuffer mainExtra, tileHeader;
    DecodeStatus reason;
  } cases[] = {
      {"nothing added", plain, {}, {}, DecodeStatus::ok},
      {"HT code-blocks", ht, cap(0x0000), {}, DecodeStatus::ok},
      {"HT or MQ per tile-component", ht, cap(0x8000), {}, DecodeStatus::ok},
      {"HT and MQ code-blocks mixed in COD", mixed, {}, {}, DecodeStatus::unsupportedCodeBlockStyle},
      {"HT and MQ code-blocks mixed in CAP", ht, cap(0xC000), {}, DecodeStatus::unsupportedCodeBlockStyle},
      {"reserved code-block mix in CAP", ht, cap(0x4000), {}, DecodeStatus::unsupportedCodeBlockStyle},
      {"tile-part COD with mixed code-blocks",
       plain,
       {},
       segment(0xFF52, {0, 0, 0, 1, 0, 0, 4, 4, 0xC0, 1}),
       DecodeStatus::unsupportedCodeBlockStyle},
      {"COC for component 1 of 1", plain, segment(0xFF53, {1, 0, 0, 4, 4, 0, 1}), {}, DecodeStatus::badComponentIndex},
      {"QCC for component 1 of 1", plain, segment(0xFF5D, {1, 0x40, 0x40}), {}, DecodeStatus::badComponentIndex},
      {"COC without Scoc", plain, segment(0xFF53, {0}), {}, DecodeStatus::badCod},
      {"QCC without Sqcc", plain, segment(0xFF5D, {0}), {}, DecodeStatus::badQcd},
      {"tile-part COD with 33 levels",
       plain,
       {},
       segment(0xFF52, {0, 0, 0, 1, 0, 33, 4, 4, 0, 1}),
       DecodeStatus::badCod},
      {"tile-part QCD with one entry for four bands",
       twoLevels,
       {},
       segment(0xFF5C, {0x40, 0x40}),
       DecodeStatus::badQcd},
      {"tile-part segment past the tile-part", plain, {}, {0xFF, 0x64, 0x00, 0x40}, DecodeStatus::truncated},
  };
  for (const Case& c : cases) {
    ByteBuffer stream = MainHeader(c.s);
    stream.insert(stream.end(), c.mainExtra.begin(), c.mainExtra.end());
    // The single zero byte is an empty packet, since its first bit is 0. One layer, one component
    // and no levels need just that one packet, so the plain stream decodes.
    AppendTilePart(stream, 0, {0x00}, false, c.tileHeader);
    Put16(stream, 0xFFD9);
    ByteBuffer out;
    EXPECT_EQ(Decode(stream, {8, 8, 1, 8}, out), Reason(c.reason)) << c.what;
  }
}

TEST(Jpeg2000Codestream, RefusesATilePartNamingATileBeyondTheGrid) {
  ByteBuffer stream = ReadFixture("gray8_tiles_uneven.j2k");
  TilePartSpan last = TileParts(stream).back();
  stream[last.start + 4] = 0;
  // Indices on a 3 x 3 grid run from 0 to 8, so 9 is the first one outside. Bytes 4 and 5 of SOT
  // hold the index, high byte first.
  stream[last.start + 5] = 9;  // 3 x 3 tiles
  ByteBuffer out;
  EXPECT_EQ(Decode(stream, kGray23x37, out), Reason(DecodeStatus::badTileIndex));
}

// Rebuilds the fixture's tile-parts: each tile's data split into three tile-parts, written in reverse tile
// order with the parts of the tiles interleaved, and the last one with Psot 0.
TEST(Jpeg2000Codestream, GathersTilePartsOfATileWhereverTheyLie) {
  ByteBuffer original = ReadFixture("gray8_tiles_uneven.j2k");
  Geometry g{23, 37, 1, 8};
  ByteBuffer expected = DecodeOrEmpty(original, g);
  ASSERT_FALSE(expected.empty());
  std::vector<TilePartSpan> parts = TileParts(original);
  ASSERT_GT(parts.size(), 2u);
  ByteBuffer stream(original.begin(), original.begin() + ptrdiff_t(parts[0].start));
  // The piece loop must be the outer, ascending one: tiles may interleave, but the data of one
  // tile has to stay in order. AppendTilePart writes part number 0 everywhere, so position alone
  // gives that order.
  for (int piece = 0; piece < 3; ++piece) {
    for (size_t i = parts.size(); i-- > 0;) {
      const TilePartSpan& p = parts[i];
      size_t bodyStart = p.sod + 2, length = p.end - bodyStart;
      // Multiplying before dividing makes neighbouring pieces share their bounds, so no byte is
      // lost: a length of 10 splits into 0-3, 3-6 and 6-10.
      size_t from = bodyStart + length * size_t(piece) / 3, to = bodyStart + length * size_t(piece + 1) / 3;
      // Psot 0 means that the tile-part runs to the end of the stream, so only the very last one
      // written can carry it.
      bool last = piece == 2 && i == 0;
      AppendTilePart(stream, p.tile, ByteBuffer(original.begin() + ptrdiff_t(from), original.begin() + ptrdiff_t(to)),
                     last);
    }
  }
  EXPECT_EQ(DecodeOrEmpty(stream, g), expected);
}

// The frame starts at every component's initial value only where tiles are missing: the tiles that are
// there overwrite their own areas and nothing else.
TEST(Jpeg2000Codestream, TilesWithoutTilePartsKeepTheInitialValueBesideDecodedTiles) {
  ByteBuffer original = ReadFixture("gray8_tiles_uneven.j2k");
  Geometry g{23, 37, 1, 8};
  ByteBuffer full = DecodeOrEmpty(original, g);
  ASSERT_EQ(full.size(), 23u * 37u);
  std::vector<TilePartSpan> parts = TileParts(original);
  ASSERT_GT(parts.size(), 2u);
  const uint32_t tileWidth = 16, tileHeight = 10, tilesAcross = 3;  // the fixture's SIZ
  // The first tile is a full 16 x 10; the last one covers only the 5 x 3 samples left in the
  // corner.
  for (uint16_t dropped : {parts.front().tile, parts.back().tile}) {
    ByteBuffer stream(original.begin(), original.begin() + ptrdiff_t(parts[0].start));
    for (const TilePartSpan& p : parts) {
      if (p.tile != dropped)
        stream.insert(stream.end(), original.begin() + ptrdiff_t(p.start), original.begin() + ptrdiff_t(p.end));
    }
    ByteBuffer out = DecodeOrEmpty(stream, g);
    ASSERT_EQ(out.size(), full.size()) << "without tile " << dropped;
    for (uint32_t y = 0; y < 23; ++y) {
      for (uint32_t x = 0; x < 37; ++x) {
        // Tiles are numbered row by row. The last sample, x 36 and y 22, gives 2 * 3 + 2 = 8.
        uint32_t tile = (y / tileHeight) * tilesAcross + x / tileWidth;
        size_t i = size_t(y) * 37 + x;
        // 128 is the initial value of unsigned 8-bit samples, 2^7.
        ASSERT_EQ(out[i], tile == dropped ? 128 : full[i]) << "without tile " << dropped << " at " << x << ", " << y;
      }
    }
  }
}

TEST(Jpeg2000Codestream, TilePartCodOverridesMainCocAndTilePartCocOverridesTilePartCod) {
  ByteBuffer original = ReadFixture("gray8_lrcp.j2k");
  Geometry g{23, 37, 1, 8};
  ByteBuffer expected = DecodeOrEmpty(original, g);
  ASSERT_FALSE(expected.empty());
  size_t codAt = FindMainMarker(original, 0xFF52);
  ByteBuffer cod(original.begin() + ptrdiff_t(codAt),
                 original.begin() + ptrdiff_t(codAt + 2 + size_t(original[codAt + 2] << 8 | original[codAt + 3])));
  // A COC for component 0 with the SPcod of the COD but one level fewer: wrong for this stream.
  auto coc = [&](uint8_t levels) {
    ByteBuffer b;
    Put16(b, 0xFF53);
    Put16(b, uint32_t(cod.size() - 5));
    b.push_back(0);       // component
    b.push_back(cod[4]);  // Scoc = Scod's precinct bit
    b.insert(b.end(), cod.begin() + 9, cod.end());
    b[6] = levels;
    return b;
  };
  uint8_t levels = cod[9];
  ByteBuffer wrongCod = cod;
  // The fixture needs at least one level, as 0 would wrap to 255.
  wrongCod[9] = uint8_t(levels - 1);

  // A case that does not match may have decoded to other samples or failed outright; both differ
  // from the expected frame.
  struct Case {
    const char* what;
    ByteBuffer mainExtra, tileHeader;
    bool matches;
  } cases[] = {
      {"main COC alone", coc(uint8_t(levels - 1)), {}, false},
      {"tile-part COD clears the main COC", coc(uint8_t(levels - 1)), cod, true},
      {"tile-part COD alone", {}, wrongCod, false},
  };
  // The tile-part COD has one level too few and the COC behind it restores the right count, so the
  // frame comes out right only if the COC wins.
  ByteBuffer codThenCoc = wrongCod;
  ByteBuffer rightCoc = coc(levels);
  codThenCoc.insert(codThenCoc.end(), rightCoc.begin(), rightCoc.end());
  std::vector<TilePartSpan> parts = TileParts(original);
  // The streams below are rebuilt with a single tile-part for tile 0, which would drop data if the
  // fixture had more.
  ASSERT_EQ(parts.size(), 1u);
  for (const Case& c : cases) {
    ByteBuffer stream(original.begin(), original.begin() + ptrdiff_t(parts[0].start));
    size_t qcd = FindMainMarker(stream, 0xFF5C);
    stream.insert(stream.begin() + ptrdiff_t(qcd), c.mainExtra.begin(), c.mainExtra.end());
    // The body reaches to the end of the fixture, so the new Psot also covers whatever follows the
    // original tile-part.
    AppendTilePart(stream, 0, ByteBuffer(original.begin() + ptrdiff_t(parts[0].sod + 2), original.end()), false,
                   c.tileHeader);
    EXPECT_EQ(DecodeOrEmpty(stream, g) == expected, c.matches) << c.what;
  }
  ByteBuffer stream(original.begin(), original.begin() + ptrdiff_t(parts[0].start));
  AppendTilePart(stream, 0, ByteBuffer(original.begin() + ptrdiff_t(parts[0].sod + 2), original.end()), false,
                 codThenCoc);
  EXPECT_EQ(DecodeOrEmpty(stream, g), expected) << "tile-part COC after tile-part COD";
}

TEST(Jpeg2000Codestream, WritesEightBitSamplesIntoWiderSlotsWithZeroHighBytes) {
  ByteBuffer stream = ReadFixture("gray8_lrcp.j2k");
  ByteBuffer narrow, wide, widest;
  ASSERT_EQ(Decode(stream, {23, 37, 1, 8}, narrow), Reason(DecodeStatus::ok));
  ASSERT_EQ(Decode(stream, {23, 37, 1, 16}, wide), Reason(DecodeStatus::ok));
  ASSERT_EQ(Decode(stream, {23, 37, 1, 32}, widest), Reason(DecodeStatus::ok));
  ASSERT_EQ(wide.size(), narrow.size() * 2);
  ASSERT_EQ(widest.size(), narrow.size() * 4);
  // Slots are little-endian: the sample is in the lowest byte, and the one or three bytes above it
  // must be zero.
  for (size_t i = 0; i < narrow.size(); ++i) {
    ASSERT_EQ(wide[2 * i], narrow[i]);
    ASSERT_EQ(wide[2 * i + 1], 0);
    ASSERT_EQ(widest[4 * i], narrow[i]);
    ASSERT_EQ(widest[4 * i + 1] | widest[4 * i + 2] | widest[4 * i + 3], 0);
  }
}

TEST(Jpeg2000Codestream, SignedSixteenBitSamplesAreWrittenAsTwosComplement) {
  ByteBuffer stream = ReadFixture("gray16_signed.j2k");
  ReferenceImage truth;
  ASSERT_TRUE(DecodeWithOpenJpeg(stream, truth));
  ByteBuffer out;
  ASSERT_EQ(Decode(stream, {truth.height, truth.width, 1, 32}, out), Reason(DecodeStatus::ok));
  // Guards the test itself: without a negative sample in the fixture, the checks on the upper
  // bytes would show nothing about signs.
  bool sawNegative = false;
  for (size_t i = 0; i < truth.planes[0].size(); ++i) {
    int32_t v = truth.planes[0][i];
    sawNegative |= v < 0;
    // Masking gives the 16-bit two's complement pattern, so -1 is expected as FF FF.
    ASSERT_EQ(out[4 * i] | out[4 * i + 1] << 8, v & 0xFFFF);
    // The upper half of the 32-bit slot stays zero even for negative samples; the sign is not
    // extended into it.
    ASSERT_EQ(out[4 * i + 2] | out[4 * i + 3], 0);
  }
  EXPECT_TRUE(sawNegative);
}

}  // namespace
