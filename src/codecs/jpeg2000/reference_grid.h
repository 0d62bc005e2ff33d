#pragma once
// Arithmetic on the ISO/IEC 15444-1 reference grid (B.2): floor and ceiling divisions that hold for negative
// coordinates, and powers of two.
#include <cstdint>

namespace jpeg2000 {

inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }
inline int64_t Pow2(int32_t e) { return int64_t(1) << e; }

}  // namespace jpeg2000
