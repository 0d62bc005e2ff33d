// The MQ decoder of the tier-1 decoder against the software decoder of ISO/IEC 15444-1 C.3 written out as its
// flowcharts draw it (INITDEC, DECODE, RENORMD, BYTEIN with a 32-bit C register and one byte taken in at a
// time), on segments of every awkward kind: cut short, ending in FF, FF followed by bytes that carry into it
// (0x80-0x8F), markers inside, nothing at all. Past a segment's end both must read 1 bits for ever.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg2000/block_decoder.h"

namespace {

// Table C.2: Qe, NMPS, NLPS, SWITCH.
struct QeRow {
  uint32_t qe;
  int nmps, nlps, sw;
};
const QeRow kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

class FlowchartDecoder {
 public:
  explicit FlowchartDecoder(const std::vector<uint8_t>& segment) : data_(segment) {
    // D.7: every context at state 0 and MPS 0, but the first zero-coding, the run-length and the uniform one.
    index_[0] = 4;
    index_[17] = 3;
    index_[18] = 46;
    // INITDEC
    c_ = uint32_t(Byte(0)) << 16;
    ByteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  int Decode(int cx) {
    const QeRow& row = kQe[index_[cx]];
    int d;
    a_ -= row.qe;
    if ((c_ >> 16) < row.qe) {
      // LPS_EXCHANGE
      if (a_ < row.qe) {
        d = mps_[cx];
        index_[cx] = row.nmps;
      } else {
        d = 1 - mps_[cx];
        if (row.sw) mps_[cx] = 1 - mps_[cx];
        index_[cx] = row.nlps;
      }
      a_ = row.qe;
      RenormD();
    } else {
      c_ -= row.qe << 16;
      if ((a_ & 0x8000) == 0) {
        // MPS_EXCHANGE
        if (a_ < row.qe) {
          d = 1 - mps_[cx];
          if (row.sw) mps_[cx] = 1 - mps_[cx];
          index_[cx] = row.nlps;
        } else {
          d = mps_[cx];
          index_[cx] = row.nmps;
        }
        RenormD();
      } else {
        d = mps_[cx];
      }
    }
    return d;
  }

 private:
  uint8_t Byte(size_t i) const { return i < data_.size() ? data_[i] : 0xFF; }
  void ByteIn() {
    if (Byte(bp_) == 0xFF) {
      if (Byte(bp_ + 1) > 0x8F) {
        c_ += 0xFF00;
        ct_ = 8;
      } else {
        ++bp_;
        c_ += uint32_t(Byte(bp_)) << 9;
        ct_ = 7;
      }
    } else {
      ++bp_;
      c_ += uint32_t(Byte(bp_)) << 8;
      ct_ = 8;
    }
  }
  void RenormD() {
    do {
      if (ct_ == 0) ByteIn();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while ((a_ & 0x8000) == 0);
  }

  std::vector<uint8_t> data_;
  size_t bp_ = 0;
  uint32_t a_ = 0, c_ = 0;
  int ct_ = 0;
  int index_[19] = {};
  int mps_[19] = {};
};

struct SegmentCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> RandomBytes(uint32_t seed, size_t n, int ffEvery) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(random());
  // FF followed by a byte that carries into it, or by a marker, now and then.
  if (ffEvery > 0) {
    for (size_t i = 0; i + 1 < n; i += 1 + random() % unsigned(ffEvery)) {
      v[i] = 0xFF;
      v[i + 1] = uint8_t(random() % 4 == 0 ? 0x90 + random() % 0x70 : 0x80 + random() % 0x10);
    }
  }
  return v;
}

std::vector<SegmentCase> Cases() {
  std::vector<SegmentCase> cases = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"FF alone", {0xFF}},
      {"FF then a carry", {0xFF, 0x8F}},
      {"FF FF", {0xFF, 0xFF}},
      {"FF then 7F", {0x13, 0xFF, 0x7F, 0x00}},
      {"carries in a row", {0x7F, 0xFF, 0x80, 0xFF, 0x81, 0xFF, 0x8F, 0x42, 0xFF, 0x80}},
      {"marker inside", {0x12, 0x34, 0xFF, 0x91, 0x56, 0x78}},
      {"ends in FF", {0xA5, 0x5A, 0xC3, 0x3C, 0xFF}},
      {"zeros", std::vector<uint8_t>(24, 0x00)},
      {"random", RandomBytes(1, 400, 0)},
      {"random with carries", RandomBytes(2, 400, 6)},
      {"dense carries", RandomBytes(3, 200, 2)},
  };
  // The same bytes cut at every length: a segment may end anywhere, FF or not.
  std::vector<uint8_t> whole = RandomBytes(4, 48, 5);
  for (size_t n = 0; n <= whole.size(); ++n) {
    cases.push_back({"cut", std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(n))});
  }
  return cases;
}

// Contexts as the coding passes use them: mostly varied, long runs of one context (the uniform and run-length
// ones), and one near even odds throughout.
std::vector<std::vector<uint8_t>> ContextSequences() {
  std::mt19937 random(7);
  std::vector<uint8_t> varied(6000), runs(6000), uniform(6000, 18);
  for (uint8_t& k : varied) k = uint8_t(random() % 19);
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t((i / 50) % 2 ? 17 : random() % 10);
  return {varied, runs, uniform};
}

TEST(MqDecoder, DecodesLikeTheFlowchartsOfC3OnEverySegment) {
  for (const SegmentCase& segment : Cases()) {
    for (const std::vector<uint8_t>& contexts : ContextSequences()) {
      FlowchartDecoder reference(segment.bytes);
      std::vector<uint8_t> ours = jpeg2000::DecodeMqSymbols(segment.bytes, contexts);
      ASSERT_EQ(ours.size(), contexts.size());
      for (size_t i = 0; i < contexts.size(); ++i) {
        ASSERT_EQ(int(ours[i]), reference.Decode(contexts[i]))
            << segment.name << " (" << segment.bytes.size() << " bytes), symbol " << i;
      }
    }
  }
}

}  // namespace
