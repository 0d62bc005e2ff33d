#include "codecs/jpeg_ls/scan_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <vector>

#include "codecs/jpeg_ls/golomb.h"

namespace jpegls {
namespace {

constexpr int32_t kMinimumC = -128;
constexpr int32_t kMaximumC = 127;

struct ScanState {
  ScanParameters p;
  BitReader* reader = nullptr;
  ContextState contexts;
  // Quantised gradient by gradient value, index d + maxval; built only when the scan has enough
  // samples to repay it.
  std::vector<int8_t> quantized;
  bool useTable = false;
  int32_t step = 1;  // 2 * NEAR + 1
  int32_t wrap = 0;  // RANGE * (2 * NEAR + 1)
};

void BuildQuantizer(ScanState& s, uint64_t samples) {
  const ScanParameters& p = s.p;
  const size_t entries = size_t(2 * p.maxval + 1);
  s.useTable = 2 * samples >= uint64_t(entries);
  if (!s.useTable) return;
  s.quantized.resize(entries);
  for (int32_t d = -p.maxval; d <= p.maxval; ++d) s.quantized[size_t(d + p.maxval)] = int8_t(QuantizeGradient(d, p));
}

// ISO/IEC 14495-1 A.3: the signed context number 81 Q1 + 9 Q2 + Q3. Its sign is that of the first
// non-zero gradient, so its magnitude is the context index of A.3.4 and its sign the SIGN variable.
inline int32_t ContextNumber(const ScanState& s, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (s.useTable) {
    const int8_t* q = s.quantized.data() + s.p.maxval;
    return 81 * q[d - b] + 9 * q[b - c] + q[c - a];
  }
  return 81 * QuantizeGradient(d - b, s.p) + 9 * QuantizeGradient(b - c, s.p) + QuantizeGradient(c - a, s.p);
}

// ISO/IEC 14495-1 A.4.2 and the decoder's inverse of A.4.4: modular reduction and clamping.
inline int32_t Reconstruct(const ScanState& s, int32_t predicted, int32_t error) {
  int32_t value = predicted + error * s.step;
  if (value < -s.p.near) {
    value += s.wrap;
  } else if (value > s.p.maxval + s.p.near) {
    value -= s.wrap;
  }
  return std::clamp(value, 0, s.p.maxval);
}

// ISO/IEC 14495-1 A.5.1: the smallest k with N << k >= A. N << k with k from the bit widths has A's
// width, so k or k + 1 is the answer.
inline int32_t ContextK(int32_t n, int64_t a) {
  if (n >= a) return 0;
  int32_t k = int32_t(std::bit_width(uint64_t(a)) - std::bit_width(uint64_t(n)));
  if ((uint64_t(n) << k) < uint64_t(a)) ++k;
  return k;
}

// Mapped error values above RANGE never come out of an encoder; bounding them keeps A within 32 bits
// on damaged data.
inline int32_t BoundMapped(const ScanState& s, uint32_t mapped) {
  return mapped > uint32_t(s.p.range) ? s.p.range : int32_t(mapped);
}

// ISO/IEC 14495-1 A.4 to A.6: one sample in regular mode.
inline int32_t DecodeRegular(ScanState& s, int32_t context, int32_t a, int32_t b, int32_t c) {
  const int32_t sign = context < 0 ? -1 : 1;
  const size_t q = size_t(context < 0 ? -context : context);
  ContextState& cs = s.contexts;
  const ScanParameters& p = s.p;

  // A.4.1: median edge detector, then A.4.2 bias correction.
  int32_t predicted;
  if (c >= std::max(a, b)) {
    predicted = std::min(a, b);
  } else if (c <= std::min(a, b)) {
    predicted = std::max(a, b);
  } else {
    predicted = a + b - c;
  }
  predicted = std::clamp(predicted + sign * cs.c[q], 0, p.maxval);

  const int32_t k = ContextK(cs.n[q], cs.a[q]);
  const int32_t mapped = BoundMapped(s, DecodeGolomb(*s.reader, k, p.limit, p.qbpp));
  // A.5.2: inverse error mapping, with the special mapping of lossless coding when k is 0 and the
  // bias is strongly negative.
  int32_t error = (mapped >> 1) ^ -(mapped & 1);
  if (p.near == 0 && k == 0 && 2 * cs.b[q] <= -cs.n[q]) error = ~error;

  // A.6.1 and A.6.2: context update and bias computation.
  cs.b[q] += error * s.step;
  cs.a[q] += std::abs(error);
  if (cs.n[q] == p.reset) {
    cs.a[q] >>= 1;
    cs.b[q] >>= 1;
    cs.n[q] >>= 1;
  }
  ++cs.n[q];
  if (cs.b[q] <= -cs.n[q]) {
    cs.b[q] += cs.n[q];
    if (cs.c[q] > kMinimumC) --cs.c[q];
    if (cs.b[q] <= -cs.n[q]) cs.b[q] = -cs.n[q] + 1;
  } else if (cs.b[q] > 0) {
    cs.b[q] -= cs.n[q];
    if (cs.c[q] < kMaximumC) ++cs.c[q];
    if (cs.b[q] > 0) cs.b[q] = 0;
  }
  return Reconstruct(s, predicted, sign * error);
}

// ISO/IEC 14495-1 A.7.2: the error of a run-interruption sample in context 365 + riType.
inline int32_t DecodeInterruptionError(ScanState& s, int32_t riType, int32_t runIndex) {
  ContextState& cs = s.contexts;
  const ScanParameters& p = s.p;
  const size_t q = size_t(kRegularContexts + riType);
  const int64_t temp = riType == 0 ? cs.a[q] : int64_t(cs.a[q]) + (cs.n[q] >> 1);
  const int32_t k = ContextK(cs.n[q], temp);
  const int32_t mapped = BoundMapped(s, DecodeGolomb(*s.reader, k, p.limit - kRunOrder[size_t(runIndex)] - 1, p.qbpp));
  const int32_t sum = mapped + riType;
  const int32_t map = sum & 1;
  const int32_t magnitude = (sum + map) >> 1;
  const bool negative = (k != 0 || 2 * cs.nn[size_t(riType)] >= cs.n[q]) == (map != 0);
  const int32_t error = negative ? -magnitude : magnitude;

  if (error < 0) ++cs.nn[size_t(riType)];
  cs.a[q] += (mapped + 1 - riType) >> 1;
  if (cs.n[q] == p.reset) {
    cs.a[q] >>= 1;
    cs.n[q] >>= 1;
    cs.nn[size_t(riType)] >>= 1;
  }
  ++cs.n[q];
  return error;
}

// ISO/IEC 14495-1 A.7.1.2: the length of a run starting at the current sample, at most `remaining`.
// Sets `interrupted` when the run ends before the line does.
inline int32_t DecodeRunLength(ScanState& s, int32_t remaining, int32_t& runIndex, bool& interrupted) {
  BitReader& reader = *s.reader;
  int32_t length = 0;
  interrupted = false;
  while (reader.ReadBit()) {
    const int32_t segment = int32_t(1) << kRunOrder[size_t(runIndex)];
    const int32_t taken = std::min(segment, remaining - length);
    length += taken;
    if (taken == segment && runIndex < 31) ++runIndex;
    if (length == remaining) return length;
  }
  length += int32_t(reader.Read(kRunOrder[size_t(runIndex)]));
  // A damaged remainder that would pass the end of the line ends the run at the line's end.
  if (length >= remaining) return remaining;
  interrupted = true;
  return length;
}

// One line of one component. prev and cur point at the first sample; index -1 and columns are the
// borders.
void DecodeLine(ScanState& s, const int32_t* prev, int32_t* cur, int32_t columns, int32_t& runIndex) {
  cur[-1] = prev[0];
  const int32_t near = s.p.near;
  int32_t x = 0;
  while (x < columns) {
    const int32_t a = cur[x - 1], b = prev[x], c = prev[x - 1], d = prev[x + 1];
    const int32_t context = ContextNumber(s, a, b, c, d);
    if (context != 0) {
      cur[x] = DecodeRegular(s, context, a, b, c);
      ++x;
      continue;
    }
    bool interrupted = false;
    const int32_t length = DecodeRunLength(s, columns - x, runIndex, interrupted);
    std::fill(cur + x, cur + x + length, a);
    x += length;
    if (!interrupted) break;
    const int32_t ra = a, rb = prev[x];
    const int32_t riType = std::abs(ra - rb) <= near ? 1 : 0;
    const int32_t error = DecodeInterruptionError(s, riType, runIndex);
    if (riType == 1) {
      cur[x] = Reconstruct(s, ra, error);
    } else {
      cur[x] = Reconstruct(s, rb, ra > rb ? -error : error);
    }
    ++x;
    if (runIndex > 0) --runIndex;
  }
  cur[columns] = cur[columns - 1];
}

constexpr int kMaximumInterleaved = 3;

// One line of a sample-interleaved scan: all components of a pixel share the mode and the contexts.
void DecodeInterleavedLine(ScanState& s, const int32_t* const* prev, int32_t* const* cur, int32_t components,
                           int32_t columns, int32_t& runIndex) {
  for (int32_t i = 0; i < components; ++i) cur[i][-1] = prev[i][0];
  int32_t x = 0;
  int32_t contexts[kMaximumInterleaved] = {};
  while (x < columns) {
    bool allZero = true;
    for (int32_t i = 0; i < components; ++i) {
      contexts[i] = ContextNumber(s, cur[i][x - 1], prev[i][x], prev[i][x - 1], prev[i][x + 1]);
      allZero = allZero && contexts[i] == 0;
    }
    if (!allZero) {
      for (int32_t i = 0; i < components; ++i) {
        cur[i][x] = DecodeRegular(s, contexts[i], cur[i][x - 1], prev[i][x], prev[i][x - 1]);
      }
      ++x;
      continue;
    }
    bool interrupted = false;
    const int32_t length = DecodeRunLength(s, columns - x, runIndex, interrupted);
    for (int32_t i = 0; i < components; ++i) std::fill(cur[i] + x, cur[i] + x + length, cur[i][x - 1]);
    x += length;
    if (!interrupted) break;
    // Each component's interruption sample is coded in context 365, predicted from the sample above.
    for (int32_t i = 0; i < components; ++i) {
      const int32_t ra = cur[i][x - 1], rb = prev[i][x];
      const int32_t error = DecodeInterruptionError(s, 0, runIndex);
      cur[i][x] = Reconstruct(s, rb, ra > rb ? -error : error);
    }
    ++x;
    if (runIndex > 0) --runIndex;
  }
  for (int32_t i = 0; i < components; ++i) cur[i][columns] = cur[i][columns - 1];
}

void StoreLine(const int32_t* line, int32_t columns, int32_t stride, uint16_t* out) {
  for (int32_t x = 0; x < columns; ++x) out[size_t(x) * size_t(stride)] = uint16_t(line[x]);
}

}  // namespace

void DecodeScan(BitReader& reader, const ScanParameters& parameters, const ScanLayout& layout, uint16_t* image) {
  ScanState s;
  s.p = parameters;
  s.reader = &reader;
  s.step = 2 * parameters.near + 1;
  s.wrap = parameters.range * s.step;
  ResetContexts(parameters, s.contexts);

  const int32_t components = layout.interleave == 0 ? 1 : layout.frameComponents;
  BuildQuantizer(s, uint64_t(layout.lines) * uint64_t(layout.columns) * uint64_t(components));
  const size_t width = size_t(layout.columns) + 2;
  // Per component the previous and the current line with one border value at each end, zero at first.
  std::vector<int32_t> lines(size_t(components) * 2 * width, 0);
  int32_t* prev[4] = {};
  int32_t* cur[4] = {};
  for (int32_t i = 0; i < components; ++i) {
    prev[i] = lines.data() + size_t(i) * 2 * width + 1;
    cur[i] = prev[i] + width;
  }
  int32_t runIndex[4] = {};
  const size_t rowSamples = size_t(layout.columns) * size_t(layout.frameComponents);

  for (int32_t y = 0; y < layout.lines; ++y) {
    uint16_t* row = image + size_t(y) * rowSamples;
    if (layout.interleave == 2) {
      DecodeInterleavedLine(s, prev, cur, components, layout.columns, runIndex[0]);
    } else {
      for (int32_t i = 0; i < components; ++i) DecodeLine(s, prev[i], cur[i], layout.columns, runIndex[i]);
    }
    for (int32_t i = 0; i < components; ++i) {
      const int32_t component = layout.interleave == 0 ? layout.firstComponent : i;
      StoreLine(cur[i], layout.columns, layout.frameComponents, row + component);
      std::swap(prev[i], cur[i]);
    }
  }
}

}  // namespace jpegls
