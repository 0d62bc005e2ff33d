#pragma once
// PNG row filtering (ISO/IEC 15948 9.2, filter types 2 Up and 4 Paeth) as the POSIX encoder does it:
// every row is filtered both ways and the one with the smaller cost is kept.
#include <cstddef>
#include <cstdint>

namespace platform::png {

// The cost of a filtered row as libpng weighs it: each byte as a signed distance from 0.
struct RowCosts {
  uint64_t up = 0;
  uint64_t paeth = 0;
};

// Filters the `n` bytes of `row` (pixels of `bpp` bytes, `above` the row before it, or zeros for the
// first) with Up into `up` and with Paeth into `paeth`, and returns both costs. Uses the processor's
// vector unit where it has one; the bytes and costs are those of FilterRowPortable.
RowCosts FilterRow(const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* up, uint8_t* paeth);

// The same, one byte at a time.
RowCosts FilterRowPortable(const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* up, uint8_t* paeth);

}  // namespace platform::png
