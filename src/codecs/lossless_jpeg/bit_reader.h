#pragma once
// Entropy-coded segment reader of ITU-T T.81 lossless JPEG, most significant bit first.
#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/common/marker_segments.h"

namespace losslessjpeg {

// The entropy-coded segment: bytes most significant bit first, FF 00 is a stuffed FF, and a
// marker or the end of the stream delivers zero bytes without advancing. Bits are fetched ahead
// into a 64-bit word; the history of byte positions lets a restart find where a reader taking one
// byte at a time would stand.
struct BitReader {
  const uint8_t* stream = nullptr;
  size_t length = 0;
  size_t position = 0;
  uint64_t word = 0;  // next bit in bit 63
  int bits = 0;
  uint32_t loads = 0;  // bytes fetched since the last reset
  std::array<size_t, 16> positionAfterLoad{};

  void Reset(size_t at) {
    position = at;
    word = 0;
    bits = 0;
    loads = 0;
    positionAfterLoad[0] = at;
  }

  uint8_t NextByte() {
    if (position < length) {
      const uint8_t value = stream[position];
      if (value != 0xFF) {
        ++position;
        return value;
      }
      if (position + 1 < length && stream[position + 1] == 0x00) {
        position += 2;
        return 0xFF;
      }
    }
    return 0;
  }

  // Afterwards at least 57 bits are buffered.
  void Fill() {
    while (bits <= 56) {
      word |= uint64_t(NextByte()) << (56 - bits);
      bits += 8;
      positionAfterLoad[++loads & 15] = position;
    }
  }

  uint32_t Peek(int count) const { return uint32_t(word >> (64 - count)); }
  void Skip(int count) {
    word <<= count;
    bits -= count;
  }

  // T.81 F.2.2.5 / E.1.4: drop the buffered bits, then resume after the next RSTm marker.
  void Restart() {
    // A byte-at-a-time reader has fetched every byte that holds a consumed bit and no other.
    const uint32_t fetched = loads - uint32_t(bits / 8);
    const size_t at = positionAfterLoad[fetched & 15];
    size_t resume = length == 0 ? 0 : length - 1;
    for (size_t p = at; p + 1 < length; ++p) {
      if (stream[p] == 0xFF && stream[p + 1] >= jpegmarkers::kRst0 && stream[p + 1] <= jpegmarkers::kRst7) {
        resume = p + 2;
        break;
      }
    }
    Reset(resume);
  }
};

}  // namespace losslessjpeg
