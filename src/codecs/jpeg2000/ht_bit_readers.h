#pragma once
// The bit readers of HT code-block segments (ISO/IEC 15444-15 clause 7): forward streams (MagSgn, significance
// propagation) and backward ones (VLC, magnitude refinement), each with its own bit-stuffing rule. They fill a
// 64-bit buffer several bytes at a time where no byte can carry a stuffed bit, and byte by byte elsewhere.
#include <cstddef>
#include <cstdint>

namespace jpeg2000 {

// Four bytes, the first the least significant.
inline uint32_t Load4(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Eight bytes, the last the least significant.
inline uint64_t Load8Backward(const uint8_t* p) {
  uint64_t v = 0;
  for (int32_t i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// Whether any byte of w is FF.
inline bool HasByteFF64(uint64_t w) {
  const uint64_t x = ~w;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Whether any byte of w is FF.
inline bool HasByteFF(uint32_t w) {
  const uint32_t x = ~w;
  return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

// Forward bits, least significant first (MagSgn and significance propagation): after an FF byte the next
// byte's bit 7 is a stuffed 0 and not data. Past the end, `fill` bytes.
class ForwardBits {
 public:
  ForwardBits(const uint8_t* data, size_t size, uint8_t fill) : data_(data), size_(size), fill_(fill) {}

  // At most 32 bits.
  [[gnu::always_inline]] uint32_t Take(int32_t n) {
    if (bits_ < n) Refill();
    uint32_t v = uint32_t(acc_ & ((uint64_t(1) << n) - 1));
    acc_ >>= n;
    bits_ -= n;
    return v;
  }

  // The next `n` bits (at most 56) as the low bits of the result, for taking several fields at once at known
  // offsets; Skip(n) then passes them.
  [[gnu::always_inline]] uint64_t Window(int32_t n) {
    if (bits_ < n) Refill();
    return acc_;
  }
  [[gnu::always_inline]] void Skip(int32_t n) {
    acc_ >>= n;
    bits_ -= n;
  }

 private:
  [[gnu::always_inline]] void Refill() {
    // Four bytes at once while none of them is FF (nor the one before them): no stuffed bit among them.
    while (bits_ <= 32 && !stuffed_ && size_ - pos_ >= 4) {
      const uint32_t w = Load4(data_ + pos_);
      if (HasByteFF(w)) break;
      acc_ |= uint64_t(w) << bits_;
      bits_ += 32;
      pos_ += 4;
    }
    while (bits_ <= 56) {
      uint64_t b = fill_;
      int32_t n = 8;
      if (pos_ < size_) {
        b = data_[pos_++];
        const bool stuffed = stuffed_;
        stuffed_ = b == 0xFF;
        if (stuffed) {
          b &= 0x7F;
          n = 7;
        }
      }
      acc_ |= b << bits_;
      bits_ += n;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int32_t bits_ = 0;
  uint8_t fill_;
  bool stuffed_ = false;
};

// Backward bits, least significant first (VLC and magnitude refinement): bytes at decreasing addresses; a
// byte whose low seven bits are all 1 after a byte above 8F has a stuffed bit 7. Past the start, 0 bits.
class BackwardBits {
 public:
  // Bytes data[0 .. count - 1], read from the last; `prev` stands for the byte before the last.
  BackwardBits(const uint8_t* data, size_t count, uint32_t prev) : data_(data), left_(count), prev_(prev) {}

  // Bits already taken from above the range (the VLC stream's first nibble).
  void Preload(uint32_t value, int32_t n) {
    acc_ = value;
    bits_ = n;
  }

  [[gnu::always_inline]] uint32_t Peek7() {
    if (bits_ < 7) Refill();
    return uint32_t(acc_ & 0x7F);
  }
  // At least n bits (at most 56) in the buffer, for Bits() to look at.
  [[gnu::always_inline]] void Ensure(int32_t n) {
    if (bits_ < n) Refill();
  }
  [[gnu::always_inline]] uint64_t Bits() const { return acc_; }
  [[gnu::always_inline]] void Skip(int32_t n) {
    acc_ >>= n;
    bits_ -= n;
  }
  // At most 32 bits.
  [[gnu::always_inline]] uint32_t Take(int32_t n) {
    if (bits_ < n) Refill();
    uint32_t v = uint32_t(acc_ & ((uint64_t(1) << n) - 1));
    acc_ >>= n;
    bits_ -= n;
    return v;
  }

 private:
  [[gnu::always_inline]] void Refill() {
    // Eight bytes at once when none of them has its low seven bits all 1: none can be stuffed. As many whole
    // bytes as fit are taken; those above them that fit as well are the same bits the next refill puts there.
    if (left_ >= 8) {
      const uint8_t* d = data_ + left_ - 8;
      const uint64_t w = Load8Backward(d);
      if (!HasByteFF64(w | 0x8080808080808080ull)) {
        const int32_t k = (63 - bits_) >> 3;
        acc_ |= w << bits_;
        bits_ += 8 * k;
        left_ -= size_t(k);
        prev_ = d[8 - k];
        return;
      }
    }
    // Four bytes at once while none of them has its low seven bits all 1: none can be stuffed.
    while (bits_ <= 32 && left_ >= 4) {
      const uint8_t* d = data_ + left_ - 4;
      const uint32_t w = uint32_t(d[3]) | uint32_t(d[2]) << 8 | uint32_t(d[1]) << 16 | uint32_t(d[0]) << 24;
      if (HasByteFF(w | 0x80808080u)) break;
      acc_ |= uint64_t(w) << bits_;
      bits_ += 32;
      left_ -= 4;
      prev_ = d[0];
    }
    while (bits_ <= 56) {
      if (left_ == 0) {
        bits_ += 8;  // zeros
        continue;
      }
      uint32_t b = data_[--left_];
      int32_t n = 8;
      uint32_t value = b;
      if (prev_ > 0x8F && (b & 0x7F) == 0x7F) {
        value = b & 0x7F;
        n = 7;
      }
      prev_ = b;
      acc_ |= uint64_t(value) << bits_;
      bits_ += n;
    }
  }

  const uint8_t* data_;
  size_t left_;
  uint32_t prev_;
  uint64_t acc_ = 0;
  int32_t bits_ = 0;
};

}  // namespace jpeg2000
