// ISO/IEC 15444-1 Annexes C and D: the MQ decoder and the three coding passes of a code-block.
#include <algorithm>
#include <cstring>

#include "codecs/jpeg2000/jpeg2000_internal.h"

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

constexpr int32_t kContexts = 19;
constexpr int32_t kRunContext = 17;
constexpr int32_t kUniformContext = 18;

struct MqState {
  uint8_t index;
  uint8_t mps;
};

void ResetContexts(std::array<MqState, kContexts>& ctx) {
  for (auto& s : ctx) s = {0, 0};
  // D.7: the first zero-coding context, run length and uniform start away from state 0.
  ctx[0] = {4, 0};
  ctx[kRunContext] = {3, 0};
  ctx[kUniformContext] = {46, 0};
}

// C.3 software decoder. Bytes past the segment read as FF; a segment is followed by FF FF.
struct MqDecoder {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  uint32_t a = 0;
  uint32_t c = 0;
  int32_t ct = 0;

  uint8_t Byte(size_t i) const { return i < size ? data[i] : 0xFF; }
  void ByteIn() {
    if (Byte(pos) == 0xFF) {
      if (Byte(pos + 1) > 0x8F) {
        c += 0xFF00;  // a marker: feed 1 bits without advancing
        ct = 8;
      } else {
        ++pos;
        c += uint32_t(Byte(pos)) << 9;
        ct = 7;
      }
    } else {
      ++pos;
      c += uint32_t(Byte(pos)) << 8;
      ct = 8;
    }
  }
  void Init(const uint8_t* d, size_t n) {
    data = d;
    size = n;
    pos = 0;
    c = uint32_t(Byte(0)) << 16;
    ByteIn();
    c <<= 7;
    ct -= 7;
    a = 0x8000;
  }
  void Renormalize() {
    do {
      if (ct == 0) ByteIn();
      a <<= 1;
      c <<= 1;
      --ct;
    } while ((a & 0x8000) == 0);
  }
  uint32_t Decode(MqState& s) {
    const MqEntry& e = kMqTable[s.index];
    uint32_t qe = e.qe;
    uint32_t d;
    a -= qe;
    if ((c >> 16) < qe) {
      if (a < qe) {
        d = s.mps;
        s.index = e.nmps;
      } else {
        d = 1u - s.mps;
        if (e.switchMps) s.mps = uint8_t(1u - s.mps);
        s.index = e.nlps;
      }
      a = qe;
      Renormalize();
    } else {
      c -= qe << 16;
      if ((a & 0x8000) == 0) {
        if (a < qe) {
          d = 1u - s.mps;
          if (e.switchMps) s.mps = uint8_t(1u - s.mps);
          s.index = e.nlps;
        } else {
          d = s.mps;
          s.index = e.nmps;
        }
        Renormalize();
      } else {
        d = s.mps;
      }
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

constexpr uint8_t kSig = 1;
constexpr uint8_t kNeg = 2;
constexpr uint8_t kVisited = 4;
constexpr uint8_t kRefined = 8;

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

// Zero-coding contexts by orientation and packed neighbourhood: h in bits 0-1, v in bits 2-3, d in bits 4-6.
struct ZeroContextTable {
  uint8_t v[4][128];
};
constexpr ZeroContextTable MakeZeroContextTable() {
  ZeroContextTable t{};
  for (int32_t o = 0; o < 4; ++o) {
    for (int32_t packed = 0; packed < 128; ++packed) {
      int32_t h = packed & 3, vv = (packed >> 2) & 3, d = packed >> 4;
      if (h > 2 || vv > 2 || d > 4) continue;
      t.v[o][packed] = o == 3 ? ZeroContextHh(h + vv, d) : (o == 1 ? ZeroContextLl(vv, h, d) : ZeroContextLl(h, vv, d));
    }
  }
  return t;
}
constexpr ZeroContextTable kZeroContext = MakeZeroContextTable();
constexpr uint8_t kHorizontal = 1;
constexpr uint8_t kVertical = 4;
constexpr uint8_t kDiagonal = 16;

// Table D.3: sign context and XOR bit by horizontal and vertical contribution (-1, 0, 1).
struct SignContext {
  uint8_t context;
  uint8_t flip;
};
constexpr SignContext kSignContext[3][3] = {
    {{13, 1}, {12, 1}, {11, 1}},  // H = -1; V = -1, 0, 1
    {{10, 1}, {9, 0}, {10, 0}},   // H = 0
    {{11, 0}, {12, 0}, {13, 0}},  // H = 1
};

struct BlockDecoder {
  int32_t w = 0, h = 0;
  size_t stride = 0;
  uint8_t* flags = nullptr;
  uint8_t* neighbours = nullptr;  // packed significant-neighbour counts, kept as samples become significant
  int32_t* mag = nullptr;
  int32_t orientation = 0;
  bool causal = false;
  std::array<MqState, kContexts> ctx{};
  MqDecoder mq;
  RawDecoder raw;

  static int32_t Contribution(uint8_t f) { return (f & kSig) ? ((f & kNeg) ? -1 : 1) : 0; }

  uint8_t ZeroContext(size_t i) const { return kZeroContext.v[orientation][neighbours[i]]; }
  bool AnySignificantNeighbour(size_t i) const { return neighbours[i] != 0; }

  // In VCAUSAL mode the last row of a stripe does not see the next stripe, so a first-row sample does not
  // count for the row above it.
  void CountNeighbour(size_t i, int32_t y) {
    uint8_t* n = neighbours + i;
    n[-1] = uint8_t(n[-1] + kHorizontal);
    n[1] = uint8_t(n[1] + kHorizontal);
    if (!(causal && (y & 3) == 0)) {
      n[-ptrdiff_t(stride)] = uint8_t(n[-ptrdiff_t(stride)] + kVertical);
      n[-ptrdiff_t(stride) - 1] = uint8_t(n[-ptrdiff_t(stride) - 1] + kDiagonal);
      n[-ptrdiff_t(stride) + 1] = uint8_t(n[-ptrdiff_t(stride) + 1] + kDiagonal);
    }
    n[stride] = uint8_t(n[stride] + kVertical);
    n[stride - 1] = uint8_t(n[stride - 1] + kDiagonal);
    n[stride + 1] = uint8_t(n[stride + 1] + kDiagonal);
  }
  // The passes work on local copies of the decoders, so their registers stay out of memory that the sample
  // arrays might alias.
  uint32_t DecodeSign(MqDecoder& mq, RawDecoder& raw, size_t i, int32_t y, bool useRaw) {
    if (useRaw) return raw.Bit();
    const uint8_t* f = flags + i;
    bool below = !(causal && (y & 3) == 3);
    int32_t hc = std::clamp(Contribution(f[-1]) + Contribution(f[1]), -1, 1);
    int32_t vc = std::clamp(Contribution(f[-ptrdiff_t(stride)]) + (below ? Contribution(f[stride]) : 0), -1, 1);
    const SignContext& sc = kSignContext[hc + 1][vc + 1];
    return mq.Decode(ctx[sc.context]) ^ sc.flip;
  }
  void BecomeSignificant(MqDecoder& mq, RawDecoder& raw, size_t i, int32_t y, int32_t p, bool useRaw) {
    uint32_t negative = DecodeSign(mq, raw, i, y, useRaw);
    flags[i] |= uint8_t(kSig | (negative ? kNeg : 0));
    CountNeighbour(i, y);
    // The bit of plane p plus half of it: the midpoint of what is not yet decoded.
    mag[i] = 3 << p;
  }

  void SignificancePass(int32_t p, bool useRaw) {
    MqDecoder mq = this->mq;
    RawDecoder raw = this->raw;
    for (int32_t y0 = 0; y0 < h; y0 += 4) {
      int32_t yEnd = std::min(y0 + 4, h);
      for (int32_t x = 0; x < w; ++x) {
        for (int32_t y = y0; y < yEnd; ++y) {
          size_t i = size_t(y + 1) * stride + size_t(x + 1);
          if (flags[i] & kSig) continue;
          uint8_t zc = ZeroContext(i);
          if (zc == 0) continue;  // no significant neighbour
          uint32_t bit = useRaw ? raw.Bit() : mq.Decode(ctx[zc]);
          flags[i] |= kVisited;
          if (bit) BecomeSignificant(mq, raw, i, y, p, useRaw);
        }
      }
    }
    this->mq = mq;
    this->raw = raw;
  }

  void RefinementPass(int32_t p, bool useRaw) {
    MqDecoder mq = this->mq;
    RawDecoder raw = this->raw;
    for (int32_t y0 = 0; y0 < h; y0 += 4) {
      int32_t yEnd = std::min(y0 + 4, h);
      for (int32_t x = 0; x < w; ++x) {
        for (int32_t y = y0; y < yEnd; ++y) {
          size_t i = size_t(y + 1) * stride + size_t(x + 1);
          uint8_t f = flags[i];
          if ((f & (kSig | kVisited)) != kSig) continue;
          uint32_t bit;
          if (useRaw) {
            bit = raw.Bit();
          } else {
            int32_t c = (f & kRefined) ? 16 : (AnySignificantNeighbour(i) ? 15 : 14);
            bit = mq.Decode(ctx[size_t(c)]);
          }
          mag[i] += bit ? (1 << p) : -(1 << p);
          flags[i] |= kRefined;
        }
      }
    }
    this->mq = mq;
    this->raw = raw;
  }

  void CleanupPass(int32_t p) {
    MqDecoder mq = this->mq;
    RawDecoder raw = this->raw;
    for (int32_t y0 = 0; y0 < h; y0 += 4) {
      int32_t yEnd = std::min(y0 + 4, h);
      for (int32_t x = 0; x < w; ++x) {
        int32_t y = y0;
        if (yEnd - y0 == 4) {
          bool run = true;
          for (int32_t k = 0; k < 4 && run; ++k) {
            size_t i = size_t(y0 + k + 1) * stride + size_t(x + 1);
            run = (flags[i] & (kSig | kVisited)) == 0 && !AnySignificantNeighbour(i);
          }
          if (run) {
            if (!mq.Decode(ctx[kRunContext])) continue;
            uint32_t r = mq.Decode(ctx[kUniformContext]) << 1;
            r |= mq.Decode(ctx[kUniformContext]);
            y = y0 + int32_t(r);
            BecomeSignificant(mq, raw, size_t(y + 1) * stride + size_t(x + 1), y, p, false);
            ++y;
          }
        }
        for (; y < yEnd; ++y) {
          size_t i = size_t(y + 1) * stride + size_t(x + 1);
          uint8_t f = flags[i];
          if (f & kVisited) {
            flags[i] = uint8_t(f & ~kVisited);
            continue;
          }
          if (f & kSig) continue;
          if (mq.Decode(ctx[ZeroContext(i)])) BecomeSignificant(mq, raw, i, y, p, false);
        }
      }
    }
    this->mq = mq;
    this->raw = raw;
  }
};

}  // namespace

bool DecodeJ2kCodeBlock(J2kBlockState& state, const J2kCodeBlock& block, int32_t orientation, uint8_t blockStyle,
                        std::vector<int32_t>& out) {
  int32_t w = block.x1 - block.x0, h = block.y1 - block.y0;
  out.assign(size_t(w) * size_t(h), 0);
  uint64_t total = 0;
  for (const J2kSegment& s : block.segments) total += s.length;
  if (total > block.data.size()) return false;
  // Magnitudes are 32-bit with one fractional bit: 30 coded planes is the most that fits. Deeper code-blocks
  // cannot come from samples of at most 16 bits and are dropped like damaged ones.
  if (block.numBps > 30 || block.numBps <= 0 || w <= 0 || h <= 0) return false;

  BlockDecoder d;
  d.w = w;
  d.h = h;
  d.stride = size_t(w) + 2;
  size_t cells = d.stride * (size_t(h) + 2);
  state.flags.assign(cells, 0);
  state.neighbours.assign(cells, 0);
  state.magnitude.assign(cells, 0);
  d.flags = state.flags.data();
  d.neighbours = state.neighbours.data();
  d.mag = state.magnitude.data();
  d.orientation = orientation;
  d.causal = (blockStyle & kJ2kVerticalCausal) != 0;
  ResetContexts(d.ctx);

  int32_t nb = block.numBps;
  int32_t pass = 0;
  size_t offset = 0;
  bool bypass = (blockStyle & kJ2kBypass) != 0;
  for (const J2kSegment& s : block.segments) {
    size_t length = size_t(s.length);
    if (s.passes > 0) {
      state.segment.assign(block.data.begin() + ptrdiff_t(offset), block.data.begin() + ptrdiff_t(offset + length));
      state.segment.push_back(0xFF);
      state.segment.push_back(0xFF);
      d.mq.Init(state.segment.data(), state.segment.size());
      d.raw.Init(state.segment.data(), state.segment.size());
      for (int32_t k = 0; k < s.passes; ++k, ++pass) {
        int32_t type = pass % 3;  // 0 cleanup, 1 significance propagation, 2 magnitude refinement
        int32_t p = nb - 1 - (pass + 2) / 3;
        if (p < 0) break;
        bool useRaw = bypass && type != 0 && p <= nb - 5;
        if (type == 0) {
          d.CleanupPass(p);
          if (blockStyle & kJ2kSegmentMark) {
            for (int32_t m = 0; m < 4; ++m) d.mq.Decode(d.ctx[kUniformContext]);
          }
        } else if (type == 1) {
          d.SignificancePass(p, useRaw);
        } else {
          d.RefinementPass(p, useRaw);
        }
        if (blockStyle & kJ2kReset) ResetContexts(d.ctx);
      }
    }
    offset += length;
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      size_t i = size_t(y + 1) * d.stride + size_t(x + 1);
      int32_t m = d.mag[i];
      out[size_t(y) * size_t(w) + size_t(x)] = (d.flags[i] & kNeg) ? -m : m;
    }
  }
  return true;
}
