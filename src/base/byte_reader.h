#pragma once
// The one way untrusted bytes are read: every read is checked against the end of the range.
#include <cstddef>
#include <cstdint>

struct ByteReader {
  const uint8_t* data = nullptr;
  size_t size = 0;

  bool Has(size_t pos, size_t count) const { return pos <= size && count <= size - pos; }

  // Reads that pass the end give 0; callers check Has() where the difference matters.
  uint8_t U8(size_t pos) const { return pos < size ? data[pos] : 0; }
  uint16_t U16(size_t pos, bool bigEndian) const {
    if (!Has(pos, 2)) return 0;
    const uint8_t* p = data + pos;
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  uint32_t U32(size_t pos, bool bigEndian) const {
    if (!Has(pos, 4)) return 0;
    const uint8_t* p = data + pos;
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  uint64_t U64(size_t pos, bool bigEndian) const {
    if (!Has(pos, 8)) return 0;
    uint64_t a = U32(pos, bigEndian), b = U32(pos + 4, bigEndian);
    return bigEndian ? (a << 32 | b) : (b << 32 | a);
  }
};
