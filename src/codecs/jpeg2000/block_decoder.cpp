// ISO/IEC 15444-1 Annexes C and D: the MQ decoder and the three coding passes of a code-block.
#include "codecs/jpeg2000/block_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/jpeg2000/codestream.h"

namespace jpeg2000 {
namespace {

struct MqEntry {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switchMps;
};

// ISO/IEC 15444-1 Table C.2: Qe, next index after MPS and LPS, MPS switch.
constexpr std::array<MqEntry, 47> kMqTable = {{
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
}};

// The MQ decoder's probability states with the MPS folded in, each packed in one word: Qe in bits 48-63,
// where the decoder's A and C keep their 16 bits, the MPS in bit 0, and the states after an MPS and after an
// LPS in bits 8-14 and 16-22 (the MPS switch of Table C.2 included), each as 2 * index + mps. A context holds
// its state's word itself, so Qe needs no lookup, and both successors are looked up while the interval is
// worked out.
struct MqStateTable {
  uint64_t v[2 * 47];
};
constexpr MqStateTable MakeMqStates() {
  MqStateTable t{};
  for (int32_t i = 0; i < 47; ++i) {
    for (int32_t m = 0; m < 2; ++m) {
      const MqEntry& e = kMqTable[size_t(i)];
      uint64_t lpsMps = e.switchMps ? uint64_t(1 - m) : uint64_t(m);
      t.v[2 * i + m] = uint64_t(e.qe) << 48 | uint64_t(m) | (2 * uint64_t(e.nmps) + uint64_t(m)) << 8 |
                       (2 * uint64_t(e.nlps) + lpsMps) << 16;
    }
  }
  return t;
}
constexpr MqStateTable kMqStates = MakeMqStates();
constexpr uint64_t kQeBits = 0xFFFFull << 48;

constexpr int32_t kContexts = 19;
constexpr int32_t kRunContext = 17;
constexpr int32_t kUniformContext = 18;

using MqContexts = std::array<uint64_t, kContexts>;

void ResetContexts(MqContexts& ctx) {
  ctx.fill(kMqStates.v[0]);
  // D.7: the first zero-coding context, run length and uniform start away from state 0.
  ctx[0] = kMqStates.v[2 * 4];
  ctx[kRunContext] = kMqStates.v[2 * 3];
  ctx[kUniformContext] = kMqStates.v[2 * 46];
}

// C.3 software decoder with a 64-bit C register: C.3's 32-bit register is its upper half (Chigh in bits 48-63),
// and the bits below hold up to 48 bits read ahead, CT of them, so that renormalisation is a plain shift and
// bytes come in a few at a time. The segment is followed by FF FF, which reads as a marker: the byte pointer
// never moves past the first of them, so the bytes need no bounds check.
//
// A byte after FF carries seven bits and may carry into the FF before it (C.3.4 adds it at bit 9). Taken in
// early, that carry would reach Chigh while the FF is still being shifted in, sooner than C.3.4 has it, so
// such a byte comes in exactly when C.3.4 takes it: when a shift needs a bit and none is left (CT = 0). Other
// bytes land below the bits read ahead and change no bit above them, whenever they come in.
// A condition as likely true as false: the compiler makes its selects conditional moves, not branches.
inline bool Unpredictable(bool condition) { return __builtin_expect_with_probability(condition, 1, 0.5); }

struct MqDecoder {
  const uint8_t* bp = nullptr;  // the last byte taken in
  uint64_t c = 0;
  uint64_t a = 0;  // A in bits 48-63, aligned with Chigh
  int32_t ct = 0;

  // Takes bytes in until fewer than eight bits of room are left, or a byte after FF has to wait: it may come
  // in only when `needed`, a shift waiting for it with no bit left.
  void Fill(bool needed) {
    do {
      if (bp[0] == 0xFF) {
        if (bp[1] > 0x8F) {
          c += uint64_t(0xFF) << (40 - ct);  // a marker: feed 1 bits without advancing
          ct += 8;
        } else {
          if (!needed || ct != 0) return;
          ++bp;
          c += uint64_t(bp[0]) << 41;
          ct = 7;
        }
      } else {
        ++bp;
        c += uint64_t(bp[0]) << (40 - ct);
        ct += 8;
      }
    } while (ct <= 40);
  }
  void Init(const uint8_t* padded) {
    bp = padded;
    c = uint64_t(bp[0]) << 48;
    ct = 0;
    Fill(true);  // C.3.5 INITDEC takes the second byte in whatever it is
    c <<= 7;
    ct -= 7;
    a = uint64_t(0x8000) << 48;
  }
  // Shifts by n when fewer than n + 16 bits are read ahead: as far as the bits go, then takes more in.
  void ShiftSlow(int32_t n) {
    for (;;) {
      int32_t k = std::min(n, ct);
      c <<= k;
      ct -= k;
      n -= k;
      if (n == 0) break;
      Fill(true);  // CT is 0: at least seven bits come in
    }
    if (ct <= 40) Fill(false);
  }
  // C.3.2 DECODE with its two exchanges folded into selects: which subinterval C lies in and whether the
  // interval left is the smaller one decide the symbol together. Renormalisation shifts by A's leading zeros,
  // none when A is still at least 0x8000, and the state moves on only then: no branch depends on the symbol.
  // With A, C and Qe aligned at bit 63 every select is one conditional move: the shortest chain from one
  // symbol to the next.
  uint32_t Decode(uint64_t& state) {
    uint64_t e = state;
    uint64_t qe = e & kQeBits;
    uint64_t afterMps = kMqStates.v[(e >> 8) & 0x7F];
    uint64_t afterLps = kMqStates.v[(e >> 16) & 0x7F];
    uint64_t rest = a - qe;
    bool lower = Unpredictable(c < qe);  // C in the subinterval of size Qe
    bool smaller = rest < qe;            // the rest of the interval is the smaller part
    uint32_t d = uint32_t(e & 1) ^ uint32_t(lower) ^ uint32_t(smaller);
    a = lower ? qe : rest;
    c -= qe & (uint64_t(lower) - 1);  // a mask: two selects on one condition would become a branch
    uint64_t next = Unpredictable(lower == smaller) ? afterMps : afterLps;
    // A still at least 0x8000: no renormalisation, the same state.
    state = Unpredictable(int64_t(a) < 0) ? e : next;
    int32_t n = __builtin_clzll(a);  // A is never 0: no test for it
    a <<= n;
    if (ct >= n + 16) [[likely]] {
      c <<= n;
      ct -= n;
    } else {
      ShiftSlow(n);
    }
    return d;
  }
};

// D.6 raw (bypass) bits: after FF a byte contributes seven bits, unless it is a marker.
struct RawDecoder {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  uint32_t c = 0;
  int32_t ct = 0;

  uint8_t Byte(size_t i) const { return i < size ? data[i] : 0xFF; }
  void Init(const uint8_t* d, size_t n) {
    data = d;
    size = n;
    pos = 0;
    c = 0;
    ct = 0;
  }
  uint32_t Bit() {
    if (ct == 0) {
      if (c == 0xFF) {
        if (Byte(pos) > 0x8F) {
          c = 0xFF;
          ct = 8;
        } else {
          c = Byte(pos++);
          ct = 7;
        }
      } else {
        c = Byte(pos++);
        ct = 8;
      }
    }
    --ct;
    return (c >> ct) & 1;
  }
};

// The state of a stripe column (four samples of one column of a four-row stripe) in one word. Bits 0-17 hold
// significance in six 3-bit groups, one per row from the row above the stripe (group 0) to the row below it
// (group 5), each with the west, own and east column. Row r's 3 x 3 neighbourhood is then the 9 bits at 3r.
// Bits 18-21 mark samples visited by this bit-plane's significance pass, bits 22-25 samples refined before,
// bits 26-29 repeat the four samples' own significance, so that each pass finds its samples by bit tests.
constexpr uint32_t kWest = 1;
constexpr uint32_t kOwn = 2;
constexpr uint32_t kEast = 4;
constexpr uint32_t kGroupBits = 3;
constexpr uint32_t kNeighbourhood = 0x1FF;
constexpr uint32_t kCentre = kOwn << kGroupBits;  // a sample's own bit within its neighbourhood
constexpr uint32_t kAllSignificance = 0x3FFFF;    // the stripe column and everything around it
constexpr int32_t kVisitedShift = 18;             // row r: bit kVisitedShift + r
constexpr int32_t kRefinedShift = 22;             // row r: bit kRefinedShift + r
constexpr int32_t kSignificantShift = 26;         // row r: bit kSignificantShift + r
constexpr uint32_t kVisited = 1u << kVisitedShift;
constexpr uint32_t kAllVisited = 0xFu << kVisitedShift;
constexpr uint32_t RowGroup(int32_t r) { return kGroupBits * uint32_t(r + 1); }

// Table D.1 for LL and LH bands, indexed by [h][v][min(d, 2)]; HL swaps h and v.
constexpr uint8_t ZeroContextLl(int32_t h, int32_t v, int32_t d) {
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : uint8_t(d);
}
constexpr uint8_t ZeroContextHh(int32_t hv, int32_t d) {
  if (d >= 3) return 8;
  if (d == 2) return hv >= 1 ? 7 : 6;
  if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
  return hv >= 2 ? 2 : uint8_t(hv);
}

// Zero-coding contexts by orientation and the 9-bit neighbourhood of a sample.
struct ZeroContextTable {
  uint8_t v[4][512];
};
constexpr ZeroContextTable MakeZeroContextTable() {
  ZeroContextTable t{};
  for (int32_t o = 0; o < 4; ++o) {
    for (uint32_t n = 0; n < 512; ++n) {
      auto bit = [n](uint32_t group, uint32_t column) { return int32_t((n >> (kGroupBits * group)) & column ? 1 : 0); };
      int32_t h = bit(1, kWest) + bit(1, kEast);
      int32_t v = bit(0, kOwn) + bit(2, kOwn);
      int32_t d = bit(0, kWest) + bit(0, kEast) + bit(2, kWest) + bit(2, kEast);
      t.v[o][n] = o == 3 ? ZeroContextHh(h + v, d) : (o == 1 ? ZeroContextLl(v, h, d) : ZeroContextLl(h, v, d));
    }
  }
  return t;
}
constexpr ZeroContextTable kZeroContext = MakeZeroContextTable();

// Sample signs, one byte per sample: 0 not yet significant, else positive or negative.
constexpr uint8_t kPositive = 1;
constexpr uint8_t kNegative = 2;

// Table D.3: sign context and XOR bit by horizontal and vertical contribution (-1, 0, 1).
struct SignContext {
  uint8_t context;
  uint8_t flip;
};
constexpr SignContext kSignByContribution[3][3] = {
    {{13, 1}, {12, 1}, {11, 1}},  // H = -1; V = -1, 0, 1
    {{10, 1}, {9, 0}, {10, 0}},   // H = 0
    {{11, 0}, {12, 0}, {13, 0}},  // H = 1
};
// The same indexed by the signs of the west, east, north and south neighbours, two bits each.
struct SignContextTable {
  SignContext v[256];
};
constexpr SignContextTable MakeSignContextTable() {
  SignContextTable t{};
  auto contribution = [](uint32_t s) { return s == kPositive ? 1 : (s == kNegative ? -1 : 0); };
  auto clamp = [](int32_t v) { return v < -1 ? -1 : (v > 1 ? 1 : v); };
  for (uint32_t i = 0; i < 256; ++i) {
    int32_t hc = clamp(contribution(i & 3) + contribution((i >> 2) & 3));
    int32_t vc = clamp(contribution((i >> 4) & 3) + contribution((i >> 6) & 3));
    t.v[i] = kSignByContribution[hc + 1][vc + 1];
  }
  return t;
}
constexpr SignContextTable kSignContext = MakeSignContextTable();

// Where a row's significance shows in the neighbouring stripe: that stripe's row word `offset` away, group
// bits at `shift`, and `mask` 0 where nothing shows.
struct NeighbourStripe {
  ptrdiff_t offset;
  uint32_t shift;
  uint32_t mask;
};

struct BlockDecoder {
  int32_t w = 0, h = 0;
  size_t columnStride = 0;  // words from a stripe column to the one below it
  size_t signStride = 0;
  uint32_t* columns = nullptr;  // (stripes + 2) rows of w + 2 words: a margin all around
  uint8_t* signs = nullptr;     // (h + 2) rows of w + 2 bytes
  int32_t* mag = nullptr;       // w x h magnitudes carrying one fractional bit
  const uint8_t* zeroContext = nullptr;
  bool causal = false;
  NeighbourStripe neighbourStripes[4]{};
  MqContexts ctx{};
  MqDecoder mq;
  RawDecoder raw;

  uint32_t* StripeColumns(int32_t y0) const { return columns + size_t(y0 / 4 + 1) * columnStride + 1; }

  // Sample (x, y0 + r) became significant: its own column word is `f` and the next column's `east`, both held
  // in registers by the caller (the next column's word is read right after: through memory it would wait for
  // this store).
  // A first-row sample also counts for the stripe above (its row below), a last-row sample for the stripe
  // below (its row above). In VCAUSAL mode the last row of a stripe does not see the next stripe, so a
  // first-row sample does not count for the row above it. The rows between mark nothing there: the words
  // are written anyway with no bit set, which costs less than a branch on the row.
  void MarkSignificant(uint32_t* col, uint32_t& f, uint32_t& east, int32_t x, int32_t r) const {
    uint32_t g = RowGroup(r);
    f |= (kOwn << g) | (1u << (kSignificantShift + r));
    col[x - 1] |= kEast << g;
    east |= kWest << g;
    const NeighbourStripe& n = neighbourStripes[r];
    uint32_t* other = col + n.offset;
    other[x - 1] |= (kEast & n.mask) << n.shift;
    other[x] |= (kOwn & n.mask) << n.shift;
    other[x + 1] |= (kWest & n.mask) << n.shift;
  }

  template <bool kRaw>
  uint32_t DecodeSign(MqDecoder& mqd, RawDecoder& rawd, const uint8_t* s, int32_t r) {
    if constexpr (kRaw) {
      (void)mqd;
      (void)s;
      (void)r;
      return rawd.Bit();
    } else {
      (void)rawd;
      uint32_t south = (causal && r == 3) ? 0u : s[signStride];
      uint32_t index = s[-1] | uint32_t(s[1]) << 2 | uint32_t(s[-ptrdiff_t(signStride)]) << 4 | south << 6;
      const SignContext& sc = kSignContext.v[index];
      return mqd.Decode(ctx[sc.context]) ^ sc.flip;
    }
  }

  template <bool kRaw>
  void BecomeSignificant(MqDecoder& mqd, RawDecoder& rawd, uint32_t* col, uint32_t& f, uint32_t& east, int32_t x,
                         int32_t y0, int32_t r, int32_t p) {
    int32_t y = y0 + r;
    uint8_t* s = signs + size_t(y + 1) * signStride + size_t(x + 1);
    uint32_t negative = DecodeSign<kRaw>(mqd, rawd, s, r);
    *s = negative ? kNegative : kPositive;
    MarkSignificant(col, f, east, x, r);
    // The bit of plane p plus half of it: the midpoint of what is not yet decoded.
    mag[size_t(y) * size_t(w) + size_t(x)] = 3 << p;
  }

  // The passes work on local copies of the decoders, so their registers stay out of memory that the sample
  // arrays might alias.
  template <bool kRaw>
  void SignificancePass(int32_t p) {
    MqDecoder mqd = mq;
    RawDecoder rawd = raw;
    for (int32_t y0 = 0; y0 < h; y0 += 4) {
      uint32_t rowMask = (1u << std::min(4, h - y0)) - 1;
      uint32_t* col = StripeColumns(y0);
      uint32_t east = col[0];
      for (int32_t x = 0; x < w; ++x) {
        uint32_t f = east;
        east = col[x + 1];  // the right margin after the last column
        // Nothing significant around the stripe column: every sample has zero-coding context 0. Nor did the
        // column before mark anything here, so the word in memory is still `f`.
        if ((f & kAllSignificance) == 0) continue;
        uint32_t todo = ~(f >> kSignificantShift) & rowMask;
        while (todo != 0) {
          int32_t r = std::countr_zero(todo);
          todo &= todo - 1;
          // Earlier rows of the column may have just become significant: the neighbourhood is read afresh.
          uint32_t n = (f >> (kGroupBits * uint32_t(r))) & kNeighbourhood;
          if (n == 0) continue;
          uint32_t bit = kRaw ? rawd.Bit() : mqd.Decode(ctx[zeroContext[n]]);
          f |= kVisited << r;
          if (bit) BecomeSignificant<kRaw>(mqd, rawd, col, f, east, x, y0, r, p);
        }
        col[x] = f;
      }
    }
    mq = mqd;
    raw = rawd;
  }

  template <bool kRaw>
  void RefinementPass(int32_t p) {
    MqDecoder mqd = mq;
    RawDecoder rawd = raw;
    int32_t down = -(1 << p);
    // The context of samples refined before codes most symbols of the pass: its state stays in a register
    // rather than going through memory from one symbol to the next.
    uint64_t refinedState = ctx[16];
    for (int32_t y0 = 0; y0 < h; y0 += 4) {
      uint32_t rowMask = (1u << std::min(4, h - y0)) - 1;
      uint32_t* col = StripeColumns(y0);
      int32_t* m = mag + size_t(y0) * size_t(w);
      for (int32_t x = 0; x < w; ++x) {
        uint32_t f = col[x];
        // Significant before this bit-plane: significant and not visited by its significance pass.
        uint32_t rows = (f >> kSignificantShift) & ~(f >> kVisitedShift) & rowMask;
        if (rows == 0) continue;
        uint32_t todo = rows;
        do {
          int32_t r = std::countr_zero(todo);
          todo &= todo - 1;
          uint32_t bit;
          if constexpr (kRaw) {
            bit = rawd.Bit();
          } else {
            // Refined before or not is a coin toss in the lowest bit-planes: masks pick the context, and the
            // state goes back to both, unchanged where it was not the one used.
            uint64_t again = 0 - uint64_t((f >> (kRefinedShift + r)) & 1);
            uint32_t n = (f >> (kGroupBits * uint32_t(r))) & kNeighbourhood & ~kCentre;
            uint64_t& first = ctx[14 + uint32_t(n != 0)];
            uint64_t firstState = first;
            uint64_t state = (refinedState & again) | (firstState & ~again);
            bit = mqd.Decode(state);
            refinedState = (state & again) | (refinedState & ~again);
            first = (firstState & again) | (state & ~again);
          }
          // Up or down by half the plane's bit, without a branch on a bit that is often a coin toss.
          m[size_t(r) * size_t(w) + size_t(x)] += int32_t(bit << (p + 1)) + down;
        } while (todo != 0);
        col[x] = f | (rows << kRefinedShift);
      }
    }
    ctx[16] = refinedState;
    mq = mqd;
    raw = rawd;
  }

  void CleanupPass(int32_t p) {
    MqDecoder mqd = mq;
    RawDecoder rawd = raw;
    uint64_t runState = ctx[kRunContext];  // decoded for most columns of a sparse bit-plane: kept in a register
    for (int32_t y0 = 0; y0 < h; y0 += 4) {
      int32_t rows = std::min(4, h - y0);
      uint32_t rowMask = (1u << rows) - 1;
      uint32_t* col = StripeColumns(y0);
      uint32_t east = col[0];
      for (int32_t x = 0; x < w; ++x) {
        uint32_t f = east;
        east = col[x + 1];  // the right margin after the last column
        uint32_t pending = rowMask;
        // D.3.4 run-length coding: a full stripe column, none of it visited, nothing significant around it.
        if (rows == 4 && (f & (kAllSignificance | kAllVisited)) == 0) {
          // Nothing significant around: the column before marked nothing here either, the word in memory
          // is still `f`.
          if (!mqd.Decode(runState)) continue;
          int32_t r = int32_t(mqd.Decode(ctx[kUniformContext]) << 1);
          r |= int32_t(mqd.Decode(ctx[kUniformContext]));
          BecomeSignificant<false>(mqd, rawd, col, f, east, x, y0, r, p);
          pending &= ~((2u << r) - 1);  // the rows after the one the run ends at
        }
        // Neither significant nor visited by this bit-plane's significance pass.
        uint32_t todo = ~((f >> kSignificantShift) | (f >> kVisitedShift)) & pending;
        while (todo != 0) {
          int32_t r = std::countr_zero(todo);
          todo &= todo - 1;
          uint32_t n = (f >> (kGroupBits * uint32_t(r))) & kNeighbourhood;
          if (mqd.Decode(ctx[zeroContext[n]])) BecomeSignificant<false>(mqd, rawd, col, f, east, x, y0, r, p);
        }
        col[x] = f & ~kAllVisited;
      }
    }
    ctx[kRunContext] = runState;
    mq = mqd;
    raw = rawd;
  }
};

}  // namespace

bool DecodeCodeBlock(BlockState& state, const CodeBlock& block, int32_t orientation, uint8_t blockStyle,
                     std::vector<int32_t>& out) {
  int32_t w = block.x1 - block.x0, h = block.y1 - block.y0;
  out.assign(size_t(w) * size_t(h), 0);
  uint64_t total = 0;
  for (const CodewordSegment& s : block.segments) total += s.length;
  if (total > block.data.size()) return false;
  // Magnitudes are 32-bit with one fractional bit: 30 coded planes is the most that fits. Deeper code-blocks
  // cannot come from samples of at most 16 bits and are dropped like damaged ones.
  if (block.numBps > 30 || block.numBps <= 0 || w <= 0 || h <= 0) return false;

  BlockDecoder d;
  d.w = w;
  d.h = h;
  d.columnStride = size_t(w) + 2;
  d.signStride = size_t(w) + 2;
  size_t stripes = (size_t(h) + 3) / 4;
  state.columns.assign(d.columnStride * (stripes + 2), 0);
  state.signs.assign(d.signStride * (size_t(h) + 2), 0);
  d.columns = state.columns.data();
  d.signs = state.signs.data();
  d.mag = out.data();
  d.zeroContext = kZeroContext.v[orientation];
  d.causal = (blockStyle & kVerticalCausal) != 0;
  const ptrdiff_t stride = ptrdiff_t(d.columnStride);
  d.neighbourStripes[0] = {-stride, RowGroup(4), d.causal ? 0u : 7u};
  d.neighbourStripes[1] = {stride, 0, 0};
  d.neighbourStripes[2] = {stride, 0, 0};
  d.neighbourStripes[3] = {stride, 0, 7};
  ResetContexts(d.ctx);

  int32_t nb = block.numBps;
  int32_t pass = 0;
  size_t offset = 0;
  bool bypass = (blockStyle & kBypass) != 0;
  for (const CodewordSegment& s : block.segments) {
    size_t length = size_t(s.length);
    if (s.passes > 0) {
      state.segment.resize(length + 2);
      if (length > 0) std::memcpy(state.segment.data(), block.data.data() + offset, length);
      state.segment[length] = 0xFF;
      state.segment[length + 1] = 0xFF;
      d.mq.Init(state.segment.data());
      d.raw.Init(state.segment.data(), state.segment.size());
      for (int32_t k = 0; k < s.passes; ++k, ++pass) {
        int32_t type = pass % 3;  // 0 cleanup, 1 significance propagation, 2 magnitude refinement
        int32_t p = nb - 1 - (pass + 2) / 3;
        if (p < 0) break;
        bool useRaw = bypass && type != 0 && p <= nb - 5;
        if (type == 0) {
          d.CleanupPass(p);
          if (blockStyle & kSegmentMark) {
            for (int32_t m = 0; m < 4; ++m) d.mq.Decode(d.ctx[kUniformContext]);
          }
        } else if (type == 1) {
          if (useRaw) {
            d.SignificancePass<true>(p);
          } else {
            d.SignificancePass<false>(p);
          }
        } else {
          if (useRaw) {
            d.RefinementPass<true>(p);
          } else {
            d.RefinementPass<false>(p);
          }
        }
        if (blockStyle & kReset) ResetContexts(d.ctx);
      }
    }
    offset += length;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = d.signs + size_t(y + 1) * d.signStride + 1;
    int32_t* row = out.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) row[x] = s[x] == kNegative ? -row[x] : row[x];
  }
  return true;
}

std::vector<uint8_t> DecodeMqSymbols(std::span<const uint8_t> segment, std::span<const uint8_t> contexts) {
  ByteBuffer padded(segment.begin(), segment.end());
  padded.push_back(0xFF);
  padded.push_back(0xFF);
  MqContexts ctx;
  ResetContexts(ctx);
  MqDecoder mq;
  mq.Init(padded.data());
  std::vector<uint8_t> symbols;
  symbols.reserve(contexts.size());
  for (uint8_t k : contexts) symbols.push_back(uint8_t(mq.Decode(ctx[size_t(k) % kContexts])));
  return symbols;
}

}  // namespace jpeg2000
