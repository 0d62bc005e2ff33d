// The HT block decoder (ISO/IEC 15444-15): its CxtVLC lookup against the data file it was generated from,
// cleanup segments made by hand that must fail for their own reason, and the refinement passes on a code-block
// small enough to follow bit by bit.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/jpeg2000/forms.h"
#include "codecs/jpeg2000/ht_block_decoder.h"
#include "codestream_builder.h"

namespace {

using jpeg2000::CxtVlcRow;
using jpeg2000::HtBlockResult;
using jpeg2000::HtBlockState;
using jpeg2000::HtSet;

std::vector<CxtVlcRow> ReadDataFile() {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/../../tools/htj2k/cxtvlc.tsv");
  std::vector<CxtVlcRow> rows;
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string table;
    int cq, rho, uOff, eK, e1, codeword, length;
    fields >> table >> cq >> rho >> uOff >> eK >> e1 >> codeword >> length;
    rows.push_back({uint8_t(table == "initial" ? 0
                            : table == "other" ? 1
                                               : 9),
                    uint8_t(cq), uint8_t(rho), uint8_t(uOff), uint8_t(eK), uint8_t(e1), uint8_t(codeword),
                    uint8_t(length)});
  }
  return rows;
}

bool SameRow(const CxtVlcRow& a, const CxtVlcRow& b) {
  return a.table == b.table && a.context == b.context && a.rho == b.rho && a.uOff == b.uOff && a.eK == b.eK &&
         a.e1 == b.e1 && a.codeword == b.codeword && a.length == b.length;
}

TEST(HtCxtVlc, GeneratedRowsAreTheDataFilesRows) {
  const std::vector<CxtVlcRow> file = ReadDataFile();
  ASSERT_FALSE(file.empty());
  const auto generated = jpeg2000::CxtVlcRows();
  ASSERT_EQ(generated.size(), file.size());
  for (size_t i = 0; i < file.size(); ++i) EXPECT_TRUE(SameRow(generated[i], file[i])) << "row " << i + 2;
}

// Every seven-bit pattern of every table and context finds the one row of the data file whose codeword it begins
// with: the lookup is complete, and no two rows share a pattern.
TEST(HtCxtVlc, LookupFindsTheDataFilesOnlyMatchingRowForEveryPattern) {
  const std::vector<CxtVlcRow> file = ReadDataFile();
  for (int32_t table = 0; table < 2; ++table) {
    for (int32_t context = 0; context < 8; ++context) {
      for (uint32_t bits = 0; bits < 128; ++bits) {
        const CxtVlcRow* match = nullptr;
        int32_t matches = 0;
        for (const CxtVlcRow& r : file) {
          if (r.table == table && r.context == context && (bits & ((1u << r.length) - 1)) == r.codeword) {
            match = &r;
            ++matches;
          }
        }
        ASSERT_EQ(matches, 1) << table << " " << context << " " << bits;
        EXPECT_TRUE(SameRow(jpeg2000::LookUpCxtVlc(table, context, bits), *match))
            << table << " " << context << " " << bits;
      }
    }
  }
}

// A cleanup segment of one quad in the first quad row, in three bytes: no MagSgn bytes (its bits read as 1) and
// Scup = 3. The VLC stream starts in bits 4 to 7 of the middle byte and goes on in the first, whose bit 7, the
// first MEL bit, is 0: one event 1, the quad is significant. The codeword is the first of the initial table for
// context 0 that passes `wanted` and whose first three bits are not all 1 (they would make bit 7 a stuffed 0).
template <typename Wanted>
std::vector<uint8_t> OneQuadCleanup(Wanted wanted) {
  for (const CxtVlcRow& r : jpeg2000::CxtVlcRows()) {
    if (r.table != 0 || r.context != 0 || !wanted(r) || (r.codeword & 7) == 7) continue;
    return {uint8_t(r.codeword >> 4), uint8_t((r.codeword & 15) << 4 | 3), 0x00};
  }
  ADD_FAILURE() << "no codeword fits";
  return {};
}

HtBlockResult Decode(const std::vector<uint8_t>& cleanup, int32_t w, int32_t h, int32_t mb, int32_t p,
                     std::vector<int32_t>& out, const std::vector<uint8_t>& refinement = {}, int32_t passes = 0) {
  HtBlockState state;
  HtSet set;
  set.cleanup = cleanup;
  set.refinement = refinement;
  set.refinementPasses = passes;
  set.bitPlane = p;
  return jpeg2000::DecodeHtSet(state, set, w, h, mb, false, out);
}

TEST(HtCleanup, RefusesEachDamageForItsOwnReason) {
  const std::vector<uint8_t> oneSample = OneQuadCleanup([](const CxtVlcRow& r) { return r.rho == 1 && !r.uOff; });
  // A residual read from exhausted VLC bits (prefix 000, suffix 0: u = 5) gives U_q = 6.
  const std::vector<uint8_t> residual = OneQuadCleanup([](const CxtVlcRow& r) { return r.uOff != 0; });
  const std::vector<uint8_t> lowerRow = OneQuadCleanup([](const CxtVlcRow& r) { return (r.rho & 2) && !r.uOff; });
  std::vector<uint8_t> longSuffix(4100, 0);
  longSuffix[4098] = 0x00;
  longSuffix[4099] = 0xFF;  // Scup = 4080
  struct Case {
    const char* what;
    std::vector<uint8_t> cleanup;
    int32_t w, h, mb, p;
    HtBlockResult reason;
  } cases[] = {
      {"one significant sample", oneSample, 2, 2, 8, 0, HtBlockResult::ok},
      {"one byte", {0x02}, 2, 2, 8, 0, HtBlockResult::cleanupTooShort},
      {"no bytes", {}, 2, 2, 8, 0, HtBlockResult::cleanupTooShort},
      {"Scup 1", {0x01, 0x00}, 2, 2, 8, 0, HtBlockResult::suffixLengthInvalid},
      {"Scup 0", {0x00, 0x00}, 2, 2, 8, 0, HtBlockResult::suffixLengthInvalid},
      {"Scup past the segment", {0x03, 0x00}, 2, 2, 8, 0, HtBlockResult::suffixLengthInvalid},
      {"Scup 4080", longSuffix, 2, 2, 8, 0, HtBlockResult::suffixLengthInvalid},
      {"U_q 6 with 4 bit-planes", residual, 2, 2, 4, 0, HtBlockResult::exponentBoundExceeded},
      {"U_q 6 with 5 bit-planes", residual, 2, 2, 5, 0, HtBlockResult::ok},
      {"U_q 6 at bit-plane 1 of 5", residual, 2, 2, 5, 1, HtBlockResult::exponentBoundExceeded},
      {"lower row outside a one-row block", lowerRow, 2, 1, 8, 0, HtBlockResult::significanceOutsideBlock},
      {"lower row inside", lowerRow, 2, 2, 8, 0, HtBlockResult::ok},
      {"bit-plane below 0", oneSample, 2, 2, 8, -1, HtBlockResult::bitPlaneInvalid},
      {"bit-plane at the band's bit-planes", oneSample, 2, 2, 8, 8, HtBlockResult::bitPlaneInvalid},
      {"30 bit-planes", oneSample, 2, 2, 30, 0, HtBlockResult::bitPlaneInvalid},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out;
    EXPECT_EQ(Decode(c.cleanup, c.w, c.h, c.mb, c.p, out), c.reason) << c.what;
    ASSERT_EQ(out.size(), size_t(c.w) * size_t(c.h)) << c.what;
    if (c.reason != HtBlockResult::ok) {
      for (int32_t v : out) EXPECT_EQ(v, 0) << c.what << ": a refused code-block contributes zeros";
    }
  }
}

// Sample (0, 0) significant with magnitude 1 at bit-plane 2: the MagSgn bits run out at once and read as 1,
// so its sign is negative. Values carry one fractional bit: -(2 * 1 + 1) * 2^2 = -12 is -6 with the mid-point.
TEST(HtCleanup, ExhaustedMagSgnBitsReadAsOnes) {
  const std::vector<uint8_t> cleanup = OneQuadCleanup([](const CxtVlcRow& r) { return r.rho == 1 && !r.uOff; });
  std::vector<int32_t> out;
  ASSERT_EQ(Decode(cleanup, 2, 2, 8, 2, out), HtBlockResult::ok);
  EXPECT_EQ(out, (std::vector<int32_t>{-12, 0, 0, 0}));
}

// After that cleanup, the significance propagation pass visits the other three samples, each a neighbour of
// (0, 0), in the stripe's column order (0,1), (1,0), (1,1); bits 1, 0, 1 make (0,1) and (1,1) significant at
// bit-plane 1, then their signs 0 and 1 follow. The magnitude refinement pass reads the last byte backward:
// its bit 0 refines (0, 0) upward. New samples are 1.5 * 2^1 (3 with the fractional bit 6); the refined one
// (2 + 1 + 0.5) * 2^1 = 7 (14).
TEST(HtRefinement, SignificancePropagationThenMagnitudeRefinement) {
  const std::vector<uint8_t> cleanup = OneQuadCleanup([](const CxtVlcRow& r) { return r.rho == 1 && !r.uOff; });
  const std::vector<uint8_t> refinement = {0x15, 0x01};
  struct Case {
    int32_t passes;
    std::vector<int32_t> expected;  // rows of the 2 x 2 block
  } cases[] = {
      {0, {-12, 0, 0, 0}},
      {1, {-12, 0, 6, -6}},
      {2, {-14, 0, 6, -6}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out;
    ASSERT_EQ(Decode(cleanup, 2, 2, 8, 2, out, refinement, c.passes), HtBlockResult::ok);
    EXPECT_EQ(out, c.expected) << c.passes << " refinement passes";
  }
  // The refinement bit 0 moves the mid-point down instead.
  std::vector<int32_t> out;
  ASSERT_EQ(Decode(cleanup, 2, 2, 8, 2, out, {0x15, 0x00}, 2), HtBlockResult::ok);
  EXPECT_EQ(out[0], -10);
  // At bit-plane 0 there is no plane left to refine: the refinement passes are ignored.
  ASSERT_EQ(Decode(cleanup, 2, 2, 8, 0, out, refinement, 2), HtBlockResult::ok);
  EXPECT_EQ(out, (std::vector<int32_t>{-3, 0, 0, 0}));
}

// Packet header bits, most significant first (no FF byte arises in these short headers).
struct HeaderWriter {
  ByteBuffer bytes;
  int32_t used = 8;
  void Bits(uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      bytes.back() |= uint8_t(((value >> i) & 1) << (7 - used++));
    }
  }
};

// A 2 x 2 image, one HT code-block (Mb = 9, 5-3, no levels) in one packet: `zero` missing bit-planes and
// `passes` coding passes, the codeword for that count, the cleanup segment's length on `cleanupBits` bits and
// the refinement segment's on `refinementBits` (0: none), then the bodies.
ByteBuffer HtStream(int32_t zero, uint32_t passCode, int32_t passCodeBits, int32_t cleanupBits, int32_t refinementBits,
                    const std::vector<uint8_t>& cleanup, const std::vector<uint8_t>& refinement) {
  j2k_test::HandStream s;
  s.width = s.height = s.tileWidth = s.tileHeight = 2;
  s.blockStyle = 0x40;
  ByteBuffer stream = j2k_test::MainHeader(s);
  HeaderWriter h;
  h.Bits(1, 1);  // not empty
  h.Bits(1, 1);  // included in layer 0
  h.Bits(0, zero);
  h.Bits(1, 1);
  h.Bits(passCode, passCodeBits);
  h.Bits(0, 1);  // Lblock stays 3
  h.Bits(uint32_t(cleanup.size()), cleanupBits);
  if (refinementBits > 0) h.Bits(uint32_t(refinement.size()), refinementBits);
  ByteBuffer body = h.bytes;
  body.insert(body.end(), cleanup.begin(), cleanup.end());
  body.insert(body.end(), refinement.begin(), refinement.end());
  j2k_test::AppendTilePart(stream, 0, body);
  j2k_test::Put16(stream, 0xFFD9);
  return stream;
}

// ISO/IEC 15444-15 packet headers: placeholder passes (three empty passes per HT set in front of the real
// cleanup pass) move the cleanup down one bit-plane per set, exactly as one more missing bit-plane does; the
// refinement passes come as a second codeword segment. The samples follow from the hand-made segments of
// the tests above: 128 + value / 2 with the 5-3 path.
TEST(HtPackets, PlaceholderPassesAndRefinementSegmentsLandOnTheirBitPlanes) {
  const std::vector<uint8_t> cleanup = OneQuadCleanup([](const CxtVlcRow& r) { return r.rho == 1 && !r.uOff; });
  const std::vector<uint8_t> refinement = {0x15, 0x01};
  const std::vector<uint8_t> none;
  struct Case {
    const char* what;
    ByteBuffer stream;
    ByteBuffer expected;
  } cases[] = {
      {"cleanup at bit-plane 3", HtStream(5, 0b0, 1, 3, 0, cleanup, none), {116, 128, 128, 128}},
      {"one placeholder set, then the cleanup", HtStream(4, 0b1101, 4, 5, 0, cleanup, none), {116, 128, 128, 128}},
      {"cleanup at bit-plane 2 and significance propagation",
       HtStream(6, 0b10, 2, 3, 3, cleanup, refinement),
       {122, 128, 131, 125}},
      {"cleanup, significance propagation, magnitude refinement",
       HtStream(6, 0b1100, 4, 3, 4, cleanup, refinement),
       {121, 128, 131, 125}},
      {"one placeholder set, then all three passes",
       HtStream(5, 0b111100000, 9, 5, 4, cleanup, refinement),
       {121, 128, 131, 125}},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    ASSERT_EQ(DecodeJpeg2000(c.stream, {2, 2, 1, 8}, out), DecodeStatus::ok) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// The quad decoding forms (AVX2 lanes where the processor has them, and the portable one) on code-blocks of
// random bytes: every geometry's edge quads, bit-planes and exponent bounds on both sides of 28 (where the lanes
// give way to the portable form), cleanup bit-planes above 0, MagSgn streams that run out. The same result and
// the same values, whatever the bytes.
TEST(HtCleanupForms, PortableAndBestFormsDecodeRandomCodeBlocksAlike) {
  struct Restore {
    ~Restore() { jpeg2000::SetForms(jpeg2000::Forms::best); }
  } restore;
  std::mt19937 random(2027);
  int32_t decoded = 0;
  for (int32_t i = 0; i < 3000; ++i) {
    const int32_t w = 1 + int32_t(random() % 64), h = 1 + int32_t(random() % 64);
    // The widest bands half the time: their bounds let the most random codewords through.
    const int32_t mb = random() % 2 ? 29 : 8 + int32_t(random() % 22);
    const int32_t p = int32_t(random() % 4);
    std::vector<uint8_t> cleanup(2 + random() % 2048);
    for (uint8_t& b : cleanup) b = uint8_t(random());
    // A suffix length within the segment most of the time, so that the VLC and MEL streams are read.
    const size_t scup = std::min<size_t>(cleanup.size(), 2 + random() % 600);
    cleanup[cleanup.size() - 1] = uint8_t(scup >> 4);
    cleanup[cleanup.size() - 2] = uint8_t((cleanup[cleanup.size() - 2] & 0xF0) | (scup & 15));
    std::vector<int32_t> best, portable;
    jpeg2000::SetForms(jpeg2000::Forms::best);
    const HtBlockResult a = Decode(cleanup, w, h, mb, p, best);
    jpeg2000::SetForms(jpeg2000::Forms::portable);
    const HtBlockResult b = Decode(cleanup, w, h, mb, p, portable);
    ASSERT_EQ(a, b) << "block " << i;
    ASSERT_EQ(best, portable) << "block " << i;
    decoded += a == HtBlockResult::ok;
  }
  // Random codewords pass the exponent bounds only now and then: enough of them must, for the forms to be
  // compared on values.
  EXPECT_GT(decoded, 100);
}

}  // namespace
