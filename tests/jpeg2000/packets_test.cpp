// Packet sequence and packet header rules, and the failure table of tier-2 decoding.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codecs/decoders.h"
#include "codestream_builder.h"
#include "decode_reason.h"
#include "openjpeg_reference.h"

namespace {

using namespace j2k_test;

// Packet header bits, most significant first, with the bit stuffing of B.10.1.
struct BitWriter {
  ByteBuffer bytes;
  int32_t used = 8;
  void Bit(int b) {
    if (used == 8) {
      // After an FF byte the next one carries a stuffed 0 bit first.
      used = !bytes.empty() && bytes.back() == 0xFF ? 1 : 0;
      bytes.push_back(0);
    }
    bytes.back() = uint8_t(bytes.back() | (b & 1) << (7 - used));
    ++used;
  }
  void Bits(const std::string& s) {
    for (char c : s) Bit(c == '1');
  }
};

ByteBuffer HandStreamWith(const HandStream& s, const ByteBuffer& tileData) {
  ByteBuffer stream = MainHeader(s);
  AppendTilePart(stream, 0, tileData);
  Put16(stream, 0xFFD9);
  return stream;
}

std::string_view DecodeHand(const ByteBuffer& stream, const HandStream& s, ByteBuffer& out) {
  return DecodeReason(stream, {int32_t(s.height), int32_t(s.width), int32_t(s.components), 8}, out);
}

const FrameGeometry kGray23x37{.rows = 23, .columns = 37, .samplesPerPixel = 1, .bitsAllocated = 8};
const FrameGeometry kRgb23x37{.rows = 23, .columns = 37, .samplesPerPixel = 3, .bitsAllocated = 8};
const std::string_view kOk = Reason(DecodeStatus::ok);

TEST(Jpeg2000Packets, FailsWhenTheZeroBitPlaneTagTreeNeedsAThresholdAbove64) {
  HandStream s;
  ByteBuffer data = {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // non-empty, included, then only 0 bits
  ByteBuffer out;
  EXPECT_EQ(DecodeHand(HandStreamWith(s, data), s, out), Reason(DecodeStatus::badPacketHeader));
  BitWriter w;  // 63 zero bit-planes is still a value
  w.Bits("11" + std::string(63, '0') + "1" + "0" + "0" + "000");
  EXPECT_EQ(DecodeHand(HandStreamWith(s, w.bytes), s, out), kOk);
}

TEST(Jpeg2000Packets, FailsWhenLblockExceeds40) {
  HandStream s;
  BitWriter fails, holds;
  fails.Bits("1110" + std::string(38, '1') + "0");
  fails.Bits(std::string(48, '0'));
  holds.Bits("1110" + std::string(37, '1') + "0");
  holds.Bits(std::string(40, '0'));
  ByteBuffer out;
  EXPECT_EQ(DecodeHand(HandStreamWith(s, fails.bytes), s, out), Reason(DecodeStatus::badPacketHeader));
  EXPECT_EQ(DecodeHand(HandStreamWith(s, holds.bytes), s, out), kOk);
}

TEST(Jpeg2000Packets, FailsOnAPrecinctExponentOfZeroAboveResolutionZero) {
  HandStream s;
  s.scod = 1;
  s.precinctByte = 0x00;
  ByteBuffer out;
  EXPECT_EQ(DecodeHand(HandStreamWith(s, {0x00}), s, out), kOk);  // resolution 0 only: 1 x 1 precincts
  s.levels = 1;
  EXPECT_EQ(DecodeHand(HandStreamWith(s, {0x00}), s, out), Reason(DecodeStatus::badCod));
  s.precinctByte = 0x10;  // PPx 0, PPy 1
  EXPECT_EQ(DecodeHand(HandStreamWith(s, {0x00}), s, out), Reason(DecodeStatus::badCod));
}

TEST(Jpeg2000Packets, DropsCodeBlocksWithMoreBitPlanesThanMagnitudesHold) {
  HandStream s;
  s.quantExponent = 31;  // Mb = 2 + 31 - 1 = 32
  BitWriter w;
  w.Bits(
      "111"
      "0"
      "0"
      "010");  // zero bit-planes 0, one pass, two bytes
  w.bytes.push_back(0x12);
  w.bytes.push_back(0x34);
  ByteBuffer out;
  ASSERT_EQ(DecodeHand(HandStreamWith(s, w.bytes), s, out), kOk);
  for (uint8_t v : out) ASSERT_EQ(v, 128);
}

TEST(Jpeg2000Packets, FailsWhenAHeaderRunsPastTheTileData) {
  HandStream s;
  ByteBuffer out;
  // Included, then the zero bit-plane count is cut off.
  EXPECT_EQ(DecodeHand(HandStreamWith(s, {0xC0}), s, out), Reason(DecodeStatus::truncated));
}

TEST(Jpeg2000Packets, ProgressionOrderSevenDecodesAsCprl) {
  ByteBuffer stream = ReadFixture("rgb8_cprl_precincts.j2k");
  ByteBuffer expected, out;
  ASSERT_EQ(DecodeReason(stream, kRgb23x37, expected), kOk);
  size_t cod = FindMainMarker(stream, 0xFF52);
  stream[cod + 5] = 7;
  ASSERT_EQ(DecodeReason(stream, kRgb23x37, out), kOk);
  EXPECT_EQ(out, expected);
}

TEST(Jpeg2000Packets, SopMarkersAreReadAsHeaderBitsWhenScodDoesNotAnnounceThem) {
  ByteBuffer stream = ReadFixture("gray8_sop_eph.j2k");
  ByteBuffer expected, out;
  ASSERT_EQ(DecodeReason(stream, kGray23x37, expected), kOk);
  size_t cod = FindMainMarker(stream, 0xFF52);
  stream[cod + 4] = uint8_t(stream[cod + 4] & ~2);
  bool ok = DecodeJpeg2000(stream, kGray23x37, out) == DecodeStatus::ok;
  EXPECT_TRUE(!ok || out != expected);
}

std::vector<size_t> MarkerPositions(const ByteBuffer& b, size_t from, uint8_t second) {
  std::vector<size_t> at;
  for (size_t i = from; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == second) at.push_back(i);
  }
  return at;
}

// Header bits: present, included, no zero bit-plane, 36 passes, Lblock 4, then a 9-bit length of 511 whose last
// eight bits fill a byte FF. The byte after it is stuffing: EPH (when announced) and the body follow it.
TEST(Jpeg2000Packets, SkipsTheStuffingByteAfterAHeaderEndingInFf) {
  ByteBuffer body(511);
  std::mt19937 random(7);
  for (uint8_t& b : body) b = uint8_t(random() % 0x8F);
  ByteBuffer header = {0xFF, 0x75, 0xFF, 0x00};
  HandStream plain;
  ByteBuffer data = header;
  data.insert(data.end(), body.begin(), body.end());
  HandStream withEph = plain;
  withEph.scod = 4;
  ByteBuffer dataEph = header;
  dataEph.push_back(0xFF);
  dataEph.push_back(0x92);
  dataEph.insert(dataEph.end(), body.begin(), body.end());
  ByteBuffer a, b;
  ASSERT_EQ(DecodeHand(HandStreamWith(plain, data), plain, a), kOk);
  ASSERT_EQ(DecodeHand(HandStreamWith(withEph, dataEph), withEph, b), kOk);
  EXPECT_EQ(a, b);
  bool varied = false;
  for (uint8_t v : a) varied |= v != a[0];
  EXPECT_TRUE(varied);
}

// The fixture is LRCP with three layers: cut where a layer's packets end, it decodes like OpenJPEG told to
// decode only the layers before the cut.
TEST(Jpeg2000Packets, StreamCutAtAPacketBoundaryDecodesThePacketsReceived) {
  ByteBuffer full = ReadFixture("gray8_sop_eph.j2k");
  TilePartSpan part = TileParts(full).at(0);
  std::vector<size_t> sops = MarkerPositions(full, part.sod + 2, 0x91);
  ASSERT_EQ(sops.size() % 3, 0u);
  for (uint32_t layers : {1u, 2u}) {
    ByteBuffer cut(full.begin(), full.begin() + ptrdiff_t(sops[sops.size() / 3 * layers]));
    ReferenceImage truth;
    ASSERT_TRUE(DecodeWithOpenJpeg(full, truth, layers));
    ByteBuffer out;
    ASSERT_EQ(DecodeReason(cut, kGray23x37, out), kOk);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], truth.planes[0][i]) << layers << " layers";
  }
}

TEST(Jpeg2000Packets, StreamCutInsideAPacketHeaderFails) {
  ByteBuffer full = ReadFixture("gray8_sop_eph.j2k");
  TilePartSpan part = TileParts(full).at(0);
  std::vector<size_t> sops = MarkerPositions(full, part.sod + 2, 0x91);
  std::vector<size_t> ephs = MarkerPositions(full, part.sod + 2, 0x92);
  bool tested = false;
  for (size_t sop : sops) {
    auto eph = std::lower_bound(ephs.begin(), ephs.end(), sop);
    if (eph == ephs.end() || *eph - (sop + 6) < 2) continue;
    ByteBuffer cut(full.begin(), full.begin() + ptrdiff_t(sop + 7));
    ByteBuffer out;
    EXPECT_EQ(DecodeReason(cut, kGray23x37, out), Reason(DecodeStatus::truncated));
    tested = true;
    break;
  }
  EXPECT_TRUE(tested);
}

// Damaged streams of every kind must decode or fail without reading or writing out of bounds (run under the
// sanitizers) and without hanging.
TEST(Jpeg2000Packets, SeededRandomCorruptionNeverBreaksTheDecoder) {
  const char* fixtures[] = {
      "gray8_sop_eph.j2k", "rgb8_cprl_precincts.j2k", "gray8_allmodes.j2k", "gray8_origins.j2k", "rgb8_97_ict.j2k",
      "gray16_bypass_reset_segmark.j2k", "gray8_rpcl_precincts.j2k", "gray8_levels5.j2k",
      // HT code-blocks: MagSgn, MEL and VLC streams cut short, crossed and stuffed wrongly.
      "htj2k/ht_gray8_pcrl_precincts.j2k", "htj2k/ht_rgb8_97_ict.j2k", "htj2k/ht_gray16_signed.j2k",
      "htj2k/ht_gray8_block_4x4.j2k", "htj2k/bench_tile_gray12_97.j2k"};
  std::mt19937 random(20261216);
  for (const char* name : fixtures) {
    ByteBuffer original = ReadFixture(name);
    ReferenceImage truth;
    ASSERT_TRUE(DecodeWithOpenJpeg(original, truth));
    size_t body = TileParts(original).at(0).start;
    for (int round = 0; round < 150; ++round) {
      ByteBuffer stream = original;
      int kind = int(random() % 4);
      size_t from = kind == 0 ? 0 : body;  // headers now and then, mostly packets
      int changes = 1 + int(random() % 4);
      for (int i = 0; i < changes; ++i) {
        size_t at = from + random() % (stream.size() - from);
        stream[at] = kind == 3 ? uint8_t(0xFF) : uint8_t(random());
      }
      if (random() % 3 == 0) stream.resize(random() % stream.size());
      ByteBuffer out;
      DecodeJpeg2000(stream, GeometryOf(truth), out);
    }
  }
}

}  // namespace
