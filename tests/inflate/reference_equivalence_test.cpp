// The table-driven decoder against the plain bit-serial one: same bytes, same result, on valid,
// damaged and random streams, including incomplete and over-subscribed codes.
#include <gtest/gtest.h>

#include <random>

#include "deflate_streams.h"
#include "dicom/inflate.h"
#include "reference_inflate.h"

using deflate_streams::BitWriter;
using deflate_streams::DeflateRaw;

namespace {

void ExpectSameAsReference(const ByteBuffer& stream, const char* kind, int i) {
  ByteBuffer ours, theirs;
  const bool ok = InflateRaw(stream, ours);
  const bool reference = reference::Inflate(stream.data(), stream.size(), theirs);
  ASSERT_EQ(ok, reference) << kind << ' ' << i;
  ASSERT_TRUE(ours == theirs) << kind << ' ' << i << ": " << ours.size() << " vs " << theirs.size();
}

ByteBuffer RandomContent(std::mt19937& rng) {
  ByteBuffer data(rng() % 6000);
  const uint32_t alphabet = 1 + rng() % 255;
  for (uint8_t& b : data) b = uint8_t(rng() % alphabet);
  // Repeats, for matches of every length and distance.
  for (size_t i = 0, n = data.size(); n > 300 && i < 20; ++i) {
    size_t from = rng() % (n - 260), to = rng() % (n - 260), len = rng() % 259;
    std::copy(data.begin() + ptrdiff_t(from), data.begin() + ptrdiff_t(from + len), data.begin() + ptrdiff_t(to));
  }
  return data;
}

TEST(InflateReferenceTest, ZlibStreamsDamagedAnyWayDecodeAsTheReferenceDoes) {
  std::mt19937 rng(20240611);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
  for (int i = 0; i < 1000; ++i) {
    ByteBuffer stream =
        DeflateRaw(RandomContent(rng), int(rng() % 10), strategies[rng() % 5], rng() % 3 == 0 ? 1 + rng() % 2000 : 0);
    switch (rng() % 4) {
      case 0: break;
      case 1:
        for (uint32_t flips = 1 + rng() % 4; flips-- && !stream.empty();)
          stream[rng() % stream.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      case 2: stream.resize(rng() % (stream.size() + 1)); break;
      default:
        for (uint32_t extra = rng() % 40; extra--;) stream.push_back(uint8_t(rng()));
    }
    ExpectSameAsReference(stream, "zlib", i);
  }
}

TEST(InflateReferenceTest, RandomBytesDecodeAsTheReferenceDoes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 6000; ++i) {
    ByteBuffer stream(rng() % 400);
    for (uint8_t& b : stream) b = uint8_t(rng());
    // Steer most streams past the block header into Huffman blocks.
    if (!stream.empty() && i % 4 != 0) stream[0] = uint8_t((stream[0] & ~6) | (i % 2 ? 2 : 4));
    ExpectSameAsReference(stream, "random", i);
  }
}

// Dynamic blocks with arbitrary code lengths (complete, incomplete and over-subscribed, up to 15
// bits) followed by random bits: exercises every corner of the lookup table against the walk.
TEST(InflateReferenceTest, ArbitraryDynamicCodesDecodeAsTheReferenceDoes) {
  std::mt19937 rng(99);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> literals(257 + rng() % 30), distances(1 + rng() % 30);
    const uint32_t maxLength = 1 + rng() % 15, density = 1 + rng() % 8;
    for (uint8_t& l : literals) l = rng() % density == 0 ? uint8_t(1 + rng() % maxLength) : 0;
    for (uint8_t& l : distances) l = rng() % density == 0 ? uint8_t(1 + rng() % maxLength) : 0;
    literals[256] = uint8_t(1 + rng() % 15);
    BitWriter w;
    w.DynamicHeader(rng() % 2 == 0, literals, distances);
    for (uint32_t words = rng() % 64; words--;) w.Put(rng(), 32);
    ExpectSameAsReference(w.bytes, "dynamic", i);
  }
}

// A dynamic code made by zlib, then random symbols written with it: long valid runs that end
// in the middle of a code.
TEST(InflateReferenceTest, CanonicalCodesWithRandomSymbolsDecodeAsTheReferenceDoes) {
  std::mt19937 rng(5);
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> literals(286), distances(30);
    for (uint8_t& l : literals) l = uint8_t(5 + rng() % 11);
    for (uint8_t& l : distances) l = uint8_t(1 + rng() % 15);
    const auto literalCodes = deflate_streams::CanonicalCodes(literals);
    const auto distanceCodes = deflate_streams::CanonicalCodes(distances);
    BitWriter w;
    w.DynamicHeader(true, literals, distances);
    for (int n = int(rng() % 3000); n--;) {
      const size_t s = rng() % 286;
      w.Code(literalCodes[s], literals[s]);
      if (s > 256) {
        w.Put(rng(), 5);
        const size_t d = rng() % 30;
        w.Code(distanceCodes[d], distances[d]).Put(rng(), 13);
      }
    }
    ExpectSameAsReference(w.bytes, "canonical", i);
  }
}

}  // namespace
