// Raw deflate decoding: streams made by zlib decode to their input, and every failure keeps the
// output decoded before it.
#include "dicom/inflate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "deflate_streams.h"

using deflate_streams::BitWriter;
using deflate_streams::Bytes;
using deflate_streams::DeflateRaw;

namespace {

struct Result {
  bool ok;
  ByteBuffer out;
};

Result Inflate(const ByteBuffer& in) {
  Result r;
  r.ok = InflateRaw(in, r.out);
  return r;
}

std::string Text(const ByteBuffer& b) { return std::string(b.begin(), b.end()); }

// DICOM-like content: a run of small tags and text followed by slowly varying 16-bit samples,
// with enough repetition for long matches and enough noise for literals.
ByteBuffer SampleData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteBuffer data;
  data.reserve(size);
  const std::string header =
      "\x08\x00\x60\x00"
      "CS\x02\x00"
      "CT\x10\x00\x10\x00PN\x08\x00"
      "Doe^Jane";
  while (data.size() < size / 8) data.insert(data.end(), header.begin(), header.end());
  int value = 1000;
  while (data.size() < size) {
    value += int(rng() % 21) - 10;
    data.push_back(uint8_t(value));
    data.push_back(uint8_t(value >> 8));
  }
  data.resize(size);
  return data;
}

struct ZlibCase {
  const char* name;
  size_t size;
  int level;
  int strategy;
  size_t flushEvery;
};

constexpr ZlibCase kZlibCases[] = {
    {"stored", 70000, 0, Z_DEFAULT_STRATEGY, 0},  // more than one 65535-byte stored block
    {"fixed", 50000, 6, Z_FIXED, 0},
    {"dynamic", 200000, 9, Z_DEFAULT_STRATEGY, 0},
    {"fast", 200000, 1, Z_DEFAULT_STRATEGY, 0},
    {"huffman only", 30000, 6, Z_HUFFMAN_ONLY, 0},
    {"run length", 30000, 6, Z_RLE, 0},
    {"multi-block", 100000, 6, Z_DEFAULT_STRATEGY, 7000},
    {"multi-block fixed", 20000, 6, Z_FIXED, 3000},
    {"empty", 0, 6, Z_DEFAULT_STRATEGY, 0},
    {"one byte", 1, 6, Z_DEFAULT_STRATEGY, 0},
};

TEST(InflateTest, DecodesZlibStreamsToTheirInput) {
  for (const ZlibCase& c : kZlibCases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer data = SampleData(c.size, uint32_t(c.size));
    Result r = Inflate(DeflateRaw(data, c.level, c.strategy, c.flushEvery));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out == data);
  }
}

TEST(InflateTest, IgnoresBytesAfterTheFinalBlock) {
  const ByteBuffer data = SampleData(5000, 7);
  ByteBuffer stream = DeflateRaw(data, 6);
  stream.insert(stream.end(), {0xFF, 0x07, 0x00, 0x12, 0x34});
  Result r = Inflate(stream);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.out == data);
}

// A stream cut anywhere fails, and what it gave is a prefix of the data: every byte of the
// complete blocks and of the cut block up to the cut.
TEST(InflateTest, CutStreamFailsKeepingThePrefixDecodedSoFar) {
  const ByteBuffer data = SampleData(40000, 11);
  const ByteBuffer stream = DeflateRaw(data, 6, Z_DEFAULT_STRATEGY, 10000);
  size_t longest = 0;
  for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 16) {
    ByteBuffer part(stream.begin(), stream.begin() + ptrdiff_t(cut));
    Result r = Inflate(part);
    EXPECT_FALSE(r.ok) << cut;
    ASSERT_LE(r.out.size(), data.size()) << cut;
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << cut;
    longest = std::max(longest, r.out.size());
  }
  // Cuts in the last block still hand over the three earlier blocks and part of the fourth.
  EXPECT_GT(longest, 30000u);
}

struct BitCase {
  const char* name;
  ByteBuffer stream;
  bool ok;
  std::string out;
};

ByteBuffer StoredWithWrongNlen() {
  return BitWriter{}.Put(1, 1).Put(0, 2).AlignedBytes({"\x05\x00\x00\x00hello", 9}).bytes;
}

ByteBuffer NotFinalThenEnd() { return BitWriter{}.Put(0, 1).Put(1, 2).FixedLiterals("abc").FixedSymbol(256).bytes; }

ByteBuffer BlockType3AfterStored() {
  BitWriter w;
  w.Put(0, 1).Put(0, 2).AlignedBytes({"\x02\x00\xFD\xFFok", 6});
  return w.Put(1, 1).Put(3, 2).bytes;
}

ByteBuffer CutStored() { return BitWriter{}.Put(1, 1).Put(0, 2).AlignedBytes({"\x09\x00\xF6\xFFhello", 9}).bytes; }

ByteBuffer StoredHeaderCut() { return BitWriter{}.Put(1, 1).Put(0, 2).AlignedBytes({"\x09\x00\xF6", 3}).bytes; }

// Fixed block: one literal, then a length symbol, then the given distance code.
ByteBuffer FixedMatch(int lengthSymbol, uint32_t lengthExtra, int lengthExtraBits, uint32_t distanceCode,
                      uint32_t distanceExtra, int distanceExtraBits) {
  BitWriter w;
  w.Put(1, 1).Put(1, 2).FixedLiterals("x").FixedSymbol(lengthSymbol).Put(lengthExtra, lengthExtraBits);
  w.Code(distanceCode, 5).Put(distanceExtra, distanceExtraBits).FixedSymbol(256);
  return w.bytes;
}

ByteBuffer FixedSymbolAfterLiteral(int symbol) {
  return BitWriter{}.Put(1, 1).Put(1, 2).FixedLiterals("q").FixedSymbol(symbol).Put(0, 16).bytes;
}

// A dynamic header with HLIT 0, HDIST 0 and a code-length code of two one-bit codes: symbol
// `a` (code 0) and symbol `b` (code 1), the rest of its symbols sent as 0.
BitWriter TwoSymbolCodeLengthCode(int a, int b) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitWriter w;
  w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
  for (int symbol : order) w.Put(symbol == a || symbol == b ? 1 : 0, 3);
  return w;
}

ByteBuffer RepeatWithoutPreviousLength() { return TwoSymbolCodeLengthCode(0, 16).Code(1, 1).Put(0, 2).Put(0, 8).bytes; }

ByteBuffer RepeatPastTotalCount() {
  // 138 zeros twice would make 276 lengths of the 258 the header announces.
  return TwoSymbolCodeLengthCode(0, 18).Code(1, 1).Put(127, 7).Code(1, 1).Put(127, 7).Put(0, 8).bytes;
}

ByteBuffer TooManyCodes(uint32_t hlit, uint32_t hdist) {
  return BitWriter{}.Put(1, 1).Put(2, 2).Put(hlit, 5).Put(hdist, 5).Put(0, 4).Put(0, 32).bytes;
}

std::vector<uint8_t> LiteralLengths(std::initializer_list<std::pair<int, uint8_t>> codes) {
  std::vector<uint8_t> lengths(257, 0);
  for (auto [symbol, length] : codes) lengths[size_t(symbol)] = length;
  return lengths;
}

// Literal/length code with 'A' (code 0) and end of block (code 10) only: incomplete, so the
// pattern 11 matches nothing.
ByteBuffer IncompleteCode(bool strayPattern) {
  BitWriter w;
  w.DynamicHeader(true, LiteralLengths({{'A', 1}, {256, 2}}), {1});
  w.Code(0, 1).Code(0, 1);
  if (strayPattern) w.Code(3, 2);
  w.Code(2, 2);
  return w.bytes;
}

// 'A' and 'B' take both one-bit codes, so the end-of-block symbol (two bits) is never reached:
// the over-subscribed code decodes until the input runs out.
ByteBuffer OverSubscribedCode() {
  BitWriter w;
  w.DynamicHeader(true, LiteralLengths({{'A', 1}, {'B', 1}, {256, 2}}), {1});
  w.Code(0, 1).Code(1, 1).Code(1, 1).Code(0, 1);
  while (w.used < 8) w.Code(1, 1);
  return w.bytes;
}

std::vector<BitCase> BitCases() {
  const std::string a259(259, 'x');
  BitWriter probe;
  probe.DynamicHeader(true, LiteralLengths({{'A', 1}, {'B', 1}, {256, 2}}), {1}).Put(0, 4);
  const int overSubscribedUsed = probe.used;
  return {
      {"stored block with wrong NLEN", StoredWithWrongNlen(), true, "hello"},
      {"empty input", {}, false, ""},
      {"first block not final, then end of input", NotFinalThenEnd(), false, "abc"},
      {"block type 3", BlockType3AfterStored(), false, "ok"},
      {"stored block cut", CutStored(), false, ""},
      {"stored header cut", StoredHeaderCut(), false, ""},
      // Length symbol 285 (258) at distance 1 after one literal.
      {"distance 1, length 258", FixedMatch(285, 0, 0, 0, 0, 0), true, a259},
      // Distance symbol 1 is distance 2, with one byte of output.
      {"distance past the output", FixedMatch(257, 0, 0, 1, 0, 0), false, "x"},
      // Distance symbol 4 with extra bit 1 is distance 6.
      {"distance far past the output", FixedMatch(265, 1, 1, 4, 1, 1), false, "x"},
      {"length symbol 286", FixedSymbolAfterLiteral(286), false, "q"},
      {"length symbol 287", FixedSymbolAfterLiteral(287), false, "q"},
      {"distance code 30", FixedMatch(257, 0, 0, 30, 0, 0), false, "x"},
      {"distance code 31", FixedMatch(257, 0, 0, 31, 0, 0), false, "x"},
      {"repeat without a previous length", RepeatWithoutPreviousLength(), false, ""},
      {"repeat past the total count", RepeatPastTotalCount(), false, ""},
      {"287 literal/length codes", TooManyCodes(30, 0), false, ""},
      {"31 distance codes", TooManyCodes(0, 30), false, ""},
      {"incomplete code, used patterns only", IncompleteCode(false), true, "AA"},
      {"incomplete code, pattern without code", IncompleteCode(true), false, "AA"},
      {"over-subscribed code", OverSubscribedCode(), false, "ABBA" + std::string(size_t(8 - overSubscribedUsed), 'B')},
  };
}

TEST(InflateTest, HandMadeStreamsGiveTheirResultAndOutput) {
  for (const BitCase& c : BitCases()) {
    Result r = Inflate(c.stream);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(Text(r.out), c.out) << c.name;
  }
}

// The final flag of a block that is cut after its last code: the bytes are there, the result
// says the stream is incomplete.
TEST(InflateTest, DynamicBlockCutBeforeItsEndKeepsItsBytes) {
  const std::vector<uint8_t> lengths = LiteralLengths({{'A', 2}, {'B', 2}, {'C', 2}, {256, 2}});
  const auto codes = deflate_streams::CanonicalCodes(lengths);
  BitWriter w;
  w.Put(0, 1).Put(1, 2).FixedLiterals("first").FixedSymbol(256);
  w.DynamicHeader(true, lengths, {1});
  for (char c : std::string("ABCABC")) w.Code(codes[uint8_t(c)], 2);
  Result r = Inflate(w.bytes);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Text(r.out), "firstABCABC");
  w.Code(codes[256], 2);
  r = Inflate(w.bytes);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Text(r.out), "firstABCABC");
}

// The largest distance, 32768, reaches back across a block boundary to the first byte.
TEST(InflateTest, MatchesReachBackAcrossBlocks) {
  BitWriter w;
  w.Put(0, 1).Put(0, 2).AlignedBytes({"\x00\x80\xFF\x7F", 4});
  std::string block(32768, '.');
  block[0] = 'Z';
  w.AlignedBytes(block);
  w.Put(1, 1).Put(1, 2).FixedSymbol(257).Code(29, 5).Put(8191, 13).FixedSymbol(256);
  Result r = Inflate(w.bytes);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.out.size(), 32771u);
  EXPECT_EQ(Text(ByteBuffer(r.out.end() - 3, r.out.end())), "Z..");
}

}  // namespace

namespace {

// Bytes already in the output stay in front of what is appended and are not part of the window:
// the loader inflates behind the file's meta group this way.
TEST(InflateTest, OutputAlreadyHoldingBytesIsNotPartOfTheWindow) {
  for (const BitCase& c : BitCases()) {
    if (c.name != std::string("distance past the output") && c.name != std::string("distance 1, length 258")) continue;
    ByteBuffer out = {'m', 'e', 't', 'a'};
    const bool ok = InflateRaw(c.stream, out);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(Text(out), "meta" + c.out) << c.name;
  }
}

}  // namespace

// The output budget: a stream that inflates to exactly the budget completes; one byte more stops at
// the budget with exactly the budget's bytes, whatever the block kind that crosses it. A stream
// damaged before the budget is damaged, not cut.
TEST(InflateTest, OutputBudgetStopsAtItsEdge) {
  ByteBuffer data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    ByteBuffer stream;
  };
  const Case cases[] = {
      {"stored", deflate_streams::DeflateRaw(data, 0)},
      {"fixed Huffman", deflate_streams::DeflateRaw(data, 9, Z_FIXED)},
      {"dynamic Huffman, several blocks", deflate_streams::DeflateRaw(data, 6, Z_DEFAULT_STRATEGY, 30000)},
      {"runs", deflate_streams::DeflateRaw(ByteBuffer(data.size(), 0x5A), 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t budget : {data.size() + 1, data.size(), data.size() - 1, size_t(65536), size_t(1)}) {
      ByteBuffer out{1, 2, 3};
      const InflateStatus status = InflateRaw(c.stream, out, budget);
      if (budget >= data.size()) {
        EXPECT_EQ(status, InflateStatus::complete) << budget;
        EXPECT_EQ(out.size(), 3 + data.size());
      } else {
        EXPECT_EQ(status, InflateStatus::budgetReached) << budget;
        ASSERT_EQ(out.size(), 3 + budget);
      }
      // What is kept is the stream's own first bytes, behind what the buffer held.
      const ByteBuffer& expected = std::string_view(c.name) == "runs" ? ByteBuffer(data.size(), 0x5A) : data;
      EXPECT_TRUE(std::equal(out.begin() + 3, out.end(), expected.begin()));
    }
  }
  const ByteBuffer stream = deflate_streams::DeflateRaw(data, 6);
  ByteBuffer out;
  EXPECT_EQ(InflateRaw(std::span(stream).first(stream.size() / 2), out, data.size()), InflateStatus::damaged);
}
