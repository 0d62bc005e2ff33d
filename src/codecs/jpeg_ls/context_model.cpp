#include "codecs/jpeg_ls/context_model.h"

#include <algorithm>

namespace jpegls {
namespace {

// ISO/IEC 14495-1 C.2.4.1.1: default thresholds for MAXVAL and NEAR.
constexpr int32_t kBasicT1 = 3;
constexpr int32_t kBasicT2 = 7;
constexpr int32_t kBasicT3 = 21;

int32_t ClampThreshold(int32_t value, int32_t low, int32_t maxval) {
  return (value > maxval || value < low) ? low : value;
}

void DefaultThresholds(int32_t maxval, int32_t near, int32_t& t1, int32_t& t2, int32_t& t3) {
  if (maxval >= 128) {
    const int32_t factor = (std::min(maxval, 4095) + 128) / 256;
    t1 = ClampThreshold(factor * (kBasicT1 - 2) + 2 + 3 * near, near + 1, maxval);
    t2 = ClampThreshold(factor * (kBasicT2 - 3) + 3 + 5 * near, t1, maxval);
    t3 = ClampThreshold(factor * (kBasicT3 - 4) + 4 + 7 * near, t2, maxval);
  } else {
    const int32_t factor = 256 / (maxval + 1);
    t1 = ClampThreshold(std::max(2, kBasicT1 / factor + 3 * near), near + 1, maxval);
    t2 = ClampThreshold(std::max(3, kBasicT2 / factor + 5 * near), t1, maxval);
    t3 = ClampThreshold(std::max(4, kBasicT3 / factor + 7 * near), t2, maxval);
  }
}

int32_t CeilLog2(int64_t value) {
  int32_t n = 0;
  while ((int64_t(1) << n) < value) ++n;
  return n;
}

}  // namespace

bool ResolveScanParameters(const PresetParameters& presets, int32_t precision, int32_t near, ScanParameters& out) {
  out.maxval = presets.maxval != 0 ? presets.maxval : (int32_t(1) << precision) - 1;
  out.near = near;
  // A NEAR above MAXVAL / 2 leaves a range of one or two values with nothing to code and error
  // values the modular reduction cannot bring back; no conforming encoder writes it.
  if (near > out.maxval / 2) return false;
  int32_t t1 = 0, t2 = 0, t3 = 0;
  DefaultThresholds(out.maxval, near, t1, t2, t3);
  out.t1 = presets.t1 != 0 ? presets.t1 : t1;
  out.t2 = presets.t2 != 0 ? presets.t2 : t2;
  out.t3 = presets.t3 != 0 ? presets.t3 : t3;
  out.reset = presets.reset != 0 ? presets.reset : 64;
  // ISO/IEC 14495-1 A.2.1
  out.range = (out.maxval + 2 * near) / (2 * near + 1) + 1;
  out.qbpp = CeilLog2(out.range);
  out.bpp = std::max(2, CeilLog2(int64_t(out.maxval) + 1));
  out.limit = 2 * (out.bpp + std::max(8, out.bpp));
  return true;
}

void ResetContexts(const ScanParameters& parameters, ContextState& state) {
  // ISO/IEC 14495-1 A.2.1: initial A depends on RANGE; N starts at 1, B, C and Nn at 0.
  const int32_t initialA = std::max(2, (parameters.range + 32) / 64);
  state.a.fill(initialA);
  state.n.fill(1);
  state.b.fill(0);
  state.c.fill(0);
  state.nn.fill(0);
}

}  // namespace jpegls
