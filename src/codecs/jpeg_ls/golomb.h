#pragma once
// Limited-length Golomb codes and the run-length order table of ISO/IEC 14495-1.
#include <array>
#include <bit>
#include <cstdint>

#include "codecs/jpeg_ls/bit_reader.h"

namespace jpegls {

// ISO/IEC 14495-1 A.7.1.2, table J: order of the run segments, indexed by RUNindex.
constexpr std::array<int32_t, 32> kRunOrder = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                                               4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A damaged stream of zero bits must still end each code: past this many zeros the value is 0.
constexpr int kMaximumUnaryPrefix = 81;

// ISO/IEC 14495-1 A.5.3: a unary prefix below limit - qbpp - 1 carries the value's high part with k
// low bits after it; a longer prefix escapes to qbpp bits holding the value minus one. Values that
// no encoder writes saturate instead of wrapping.
inline uint32_t DecodeGolomb(BitReader& reader, int k, int limit, int qbpp) {
  // The common short code lies wholly in the buffer: prefix, its one bit and k bits in one step.
  reader.Fill();
  const int leading = std::countl_zero(reader.buffer);
  if (leading + 1 + k <= reader.count && leading < limit - qbpp - 1) {
    const uint64_t rest = reader.buffer << (leading + 1);
    const uint32_t low = k == 0 ? 0 : uint32_t(rest >> (64 - k));
    reader.Skip(leading + 1 + k);
    return (uint32_t(leading) << k) | low;
  }
  const int prefix = reader.ReadUnary(kMaximumUnaryPrefix);
  if (prefix >= kMaximumUnaryPrefix) return 0;
  if (prefix < limit - qbpp - 1) {
    const uint64_t value = (uint64_t(prefix) << k) | reader.Read(k);
    return value > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(value);
  }
  return reader.Read(qbpp) + 1;
}

}  // namespace jpegls
