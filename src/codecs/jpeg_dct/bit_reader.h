#pragma once
// The entropy-coded segments of a DCT scan (ITU-T T.81 F.2.2.5), most significant bit first.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jpegdct {

// FF 00 is a stuffed FF; any other FF is a marker, where the reader stops: from there on, and past
// the end of the stream, it delivers zero bits without advancing (so a scan that ends early decodes
// as zeros, as the IJG library does). Bits are fetched ahead into a 64-bit word.
struct BitReader {
  const uint8_t* stream = nullptr;
  size_t length = 0;
  size_t position = 0;
  uint64_t word = 0;  // next bit in bit 63
  int bits = 0;
  int padding = 0;  // how many of the last buffered bits are zeros put in at a marker or the end

  void Reset(size_t at) {
    position = at;
    word = 0;
    bits = 0;
    padding = 0;
  }

  // Whether a decode took bits that the stream does not hold.
  bool Exhausted() const { return bits < padding; }

  // Whole bytes at once while the next eight hold no FF (so neither a stuffed byte nor a marker):
  // false, having changed nothing, where they do or the stream has fewer left. Needs bits <= 56;
  // afterwards 57 to 64 are buffered.
  static bool FillWhole(const uint8_t* stream, size_t length, uint64_t& word, int& bits, size_t& position) {
    if (position + 8 > length) return false;
    const uint8_t* p = stream + position;
    const uint64_t chunk = uint64_t(p[0]) << 56 | uint64_t(p[1]) << 48 | uint64_t(p[2]) << 40 | uint64_t(p[3]) << 32 |
                           uint64_t(p[4]) << 24 | uint64_t(p[5]) << 16 | uint64_t(p[6]) << 8 | uint64_t(p[7]);
    const uint64_t inverted = ~chunk;  // an FF byte is a zero byte here
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    if (((inverted - kOnes) & ~inverted & kHighs) != 0) return false;
    const int taken = (64 - bits) >> 3;
    const int filled = bits + 8 * taken;  // 57 to 64
    word |= (chunk >> bits) & (~uint64_t(0) << (64 - filled));
    position += size_t(taken);
    bits = filled;
    return true;
  }

  // Afterwards at least 57 bits are buffered.
  void Fill() {
    if (bits <= 56 && FillWhole(stream, length, word, bits, position)) return;
    while (bits <= 56) {
      uint8_t value = 0;
      if (position < length) {
        value = stream[position];
        if (value != 0xFF) {
          ++position;
        } else if (position + 1 < length && stream[position + 1] == 0x00) {
          position += 2;
        } else {
          value = 0;  // a marker: stay before it
          padding += 8;
        }
      } else {
        padding += 8;
      }
      word |= uint64_t(value) << (56 - bits);
      bits += 8;
    }
  }

  void EnsureBits(int count) {
    if (bits < count) Fill();
  }
  uint32_t Peek(int count) const { return uint32_t(word >> (64 - count)); }
  void Skip(int count) {
    word <<= count;
    bits -= count;
  }
  // `count` bits (0 to 16) as an unsigned number; the caller has buffered them.
  int32_t Take(int count) {
    if (count == 0) return 0;
    const int32_t value = int32_t(word >> (64 - count));
    Skip(count);
    return value;
  }
  int32_t TakeBit() {
    EnsureBits(1);
    return Take(1);
  }

  // T.81 F.2.2.5 and E.1.4 at the end of a restart interval: the buffered bits are dropped (what is
  // left of the interval's last byte is padding), and reading resumes after RSTm, m = `expected`.
  // A damaged stream is resynchronised as the IJG library does it: RSTm+1 or RSTm+2 (this interval's
  // marker lost) and any other marker are left where they stand, so that this interval decodes from
  // zero bits and the next one meets its own marker; RSTm-1 or RSTm-2 are stepped over to the next
  // marker; another RST marker, or one below SOF0, is taken in place of the expected one.
  void Restart(int expected) {
    size_t at = NextMarker(position);
    while (at + 1 < length) {
      const int marker = stream[at + 1];
      const bool restartMarker = marker >= 0xD0 && marker <= 0xD7;
      if (restartMarker) {
        const int ahead = (marker - 0xD0 - expected) & 7;
        if (ahead == 1 || ahead == 2) break;
        if (ahead == 6 || ahead == 7) {
          at = NextMarker(at + 2);
          continue;
        }
        at += 2;
        break;
      }
      if (marker < 0xC0) {
        at = NextMarker(at + 2);
        continue;
      }
      break;
    }
    Reset(at);
  }

  // The next FF that starts a marker (not a stuffed FF 00, not a fill byte), or the end.
  size_t NextMarker(size_t at) const {
    for (; at + 1 < length; ++at)
      if (stream[at] == 0xFF && stream[at + 1] != 0x00 && stream[at + 1] != 0xFF) return at;
    return length;
  }
};

// A BitReader's word, bit count and position held in locals through a block's decoding, so that
// they stay in registers; Commit hands them back. Reads as the reader does. A copy taken for a
// block and copied back afterwards keeps them in registers where the one it copies is in memory.
class LocalBits {
 public:
  explicit LocalBits(BitReader& reader)
      : reader_(&reader), word_(reader.word), bits_(reader.bits), position_(reader.position) {}
  void Commit() {
    reader_->word = word_;
    reader_->bits = bits_;
    reader_->position = position_;
  }
  // After the reader itself was moved (a restart marker).
  void Reload() {
    word_ = reader_->word;
    bits_ = reader_->bits;
    position_ = reader_->position;
  }
  bool Exhausted() const { return bits_ < reader_->padding; }
  void EnsureBits(int count) {
    if (bits_ >= count) return;
    if (bits_ <= 56 && BitReader::FillWhole(reader_->stream, reader_->length, word_, bits_, position_)) return;
    Commit();
    reader_->Fill();
    word_ = reader_->word;
    bits_ = reader_->bits;
    position_ = reader_->position;
  }
  uint32_t Peek(int count) const { return uint32_t(word_ >> (64 - count)); }
  void Skip(int count) {
    word_ <<= count;
    bits_ -= count;
  }
  int32_t Take(int count) {
    if (count == 0) return 0;
    const int32_t value = int32_t(word_ >> (64 - count));
    Skip(count);
    return value;
  }

 private:
  BitReader* reader_;
  uint64_t word_;
  int bits_;
  size_t position_;
};

// T.81 F.2.2.1 EXTEND: additional bits with a leading 0 stand for a negative value.
inline int32_t Extend(int32_t bits, int32_t category) {
  return category == 0 ? 0 : (bits < (int32_t(1) << (category - 1)) ? bits - (int32_t(1) << category) + 1 : bits);
}

}  // namespace jpegdct
