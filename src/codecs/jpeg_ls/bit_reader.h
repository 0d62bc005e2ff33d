#pragma once
// Entropy-coded segment reader of ISO/IEC 14495-1 (JPEG-LS), most significant bit first.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace jpegls {

// Bits are kept left-aligned in a 64-bit buffer. ISO/IEC 14495-1 9.1: after an FF byte the encoder
// stuffs a zero bit, so the next byte carries only 7 bits; an FF followed by a byte of 80 or more is a
// marker and ends the segment. From a marker or the end of the stream on, the reader delivers zero bits:
// `count` is then held at 64 and the buffer's low bits are already zero.
struct BitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;  // next byte not yet taken into the buffer
  uint64_t buffer = 0;
  int count = 0;  // valid bits at the top of buffer
  bool exhausted = false;
  bool afterFF = false;

  void Fill() {
    if (count > 56) return;
    FillSlow();
  }

  void FillSlow() {
    // Whole bytes at once while the next eight hold no FF, so that no stuffing or marker applies.
    if (!afterFF && !exhausted && size - position >= 8) {
      uint64_t next = 0;
      for (int i = 0; i < 8; ++i) next = next << 8 | data[position + size_t(i)];
      const uint64_t inverted = ~next;
      const bool hasFF = ((inverted - 0x0101010101010101u) & next & 0x8080808080808080u) != 0;
      if (!hasFF) {
        const int bytes = (64 - count) >> 3;
        const uint64_t taken = bytes == 8 ? next : next & ~(~uint64_t(0) >> (8 * bytes));
        buffer |= taken >> count;
        count += 8 * bytes;
        position += size_t(bytes);
        return;
      }
    }
    while (count <= 56) {
      if (exhausted) {
        count = 64;
        return;
      }
      if (position >= size) {
        exhausted = true;
        continue;
      }
      const uint8_t byte = data[position];
      if (afterFF) {
        // The byte after an FF data byte is below 80 (else the FF was taken as a marker): 7 bits.
        buffer |= uint64_t(byte & 0x7F) << (57 - count);
        count += 7;
        afterFF = false;
        ++position;
        continue;
      }
      if (byte == 0xFF) {
        if (position + 1 < size && data[position + 1] >= 0x80) {
          exhausted = true;
          continue;
        }
        afterFF = true;
      }
      buffer |= uint64_t(byte) << (56 - count);
      count += 8;
      ++position;
    }
  }

  void Skip(int bits) {
    buffer = bits < 64 ? buffer << bits : 0;
    count -= bits;
  }

  // bits from 0 to 32
  uint32_t Read(int bits) {
    if (bits == 0) return 0;
    Fill();
    const uint32_t value = uint32_t(buffer >> (64 - bits));
    Skip(bits);
    return value;
  }

  bool ReadBit() {
    Fill();
    const bool bit = (buffer >> 63) != 0;
    Skip(1);
    return bit;
  }

  // Counts zero bits up to and including the next one bit, which is consumed. Stops after `maximum`
  // zero bits (consumed) and returns `maximum`, so that zero fill cannot make it run without bound.
  int ReadUnary(int maximum) {
    int zeros = 0;
    for (;;) {
      Fill();
      const int leading = std::countl_zero(buffer);
      if (leading < count) {
        if (zeros + leading >= maximum) {
          Skip(maximum - zeros);
          return maximum;
        }
        Skip(leading + 1);
        return zeros + leading;
      }
      if (zeros + count >= maximum) {
        Skip(maximum - zeros);
        return maximum;
      }
      zeros += count;
      Skip(count);
    }
  }
};

}  // namespace jpegls
