#pragma once
// Coding parameters and adaptive context state of one JPEG-LS scan (ISO/IEC 14495-1 A.2 to A.7).
#include <array>
#include <cstdint>

namespace jpegls {

// LSE preset coding parameters (identifier 1); 0 means absent.
struct PresetParameters {
  int32_t maxval = 0;
  int32_t t1 = 0;
  int32_t t2 = 0;
  int32_t t3 = 0;
  int32_t reset = 0;
};

// Parameters in force for one scan, with the values derived from them.
struct ScanParameters {
  int32_t maxval = 0;
  int32_t near = 0;
  int32_t t1 = 0;
  int32_t t2 = 0;
  int32_t t3 = 0;
  int32_t reset = 0;
  int32_t range = 0;
  int32_t qbpp = 0;
  int32_t bpp = 0;
  int32_t limit = 0;
};

// Resolves the effective parameters of a scan of precision P with the given NEAR. False when they
// cannot be coded soundly (NEAR above MAXVAL / 2, which ISO/IEC 14495-1 C.2.3 forbids).
bool ResolveScanParameters(const PresetParameters& presets, int32_t precision, int32_t near, ScanParameters& out);

constexpr int kRegularContexts = 365;
constexpr int kRunInterruptionContexts = 2;

// ISO/IEC 14495-1 A.2: contexts 0..364 are the regular ones, 365 and 366 those of run interruption
// (RItype 0 and 1). Sample-interleaved scans use context 0 for runs of all-zero gradients.
struct ContextState {
  std::array<int32_t, kRegularContexts + kRunInterruptionContexts> a{};
  std::array<int32_t, kRegularContexts + kRunInterruptionContexts> n{};
  std::array<int32_t, kRegularContexts> b{};
  std::array<int32_t, kRegularContexts> c{};
  std::array<int32_t, kRunInterruptionContexts> nn{};
};

void ResetContexts(const ScanParameters& parameters, ContextState& state);

// ISO/IEC 14495-1 A.3.3: gradient quantisation to -4..4.
inline int32_t QuantizeGradient(int32_t d, const ScanParameters& p) {
  if (d <= -p.t3) return -4;
  if (d <= -p.t2) return -3;
  if (d <= -p.t1) return -2;
  if (d < -p.near) return -1;
  if (d <= p.near) return 0;
  if (d < p.t1) return 1;
  if (d < p.t2) return 2;
  if (d < p.t3) return 3;
  return 4;
}

}  // namespace jpegls
