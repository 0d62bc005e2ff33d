// The HT segments' bit readers (ISO/IEC 15444-15 clause 7), which fill their buffers eight or four bytes at a
// time where no stuffed bit can be among them, against readers that apply each stream's stuffing rule one byte
// and one bit at a time. Random segments are dense in the bytes the rules turn on (FF for the forward streams;
// bytes above 8F and bytes whose low seven bits are all 1 for the backward ones), and random reads of every
// width the decoder makes, past the segment's ends too.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/jpeg2000/ht_bit_readers.h"

namespace {

// Each stream's bits in reading order, from the rules alone.
class SerialBits {
 public:
  static SerialBits Forward(const std::vector<uint8_t>& bytes, uint8_t fill) {
    SerialBits s;
    bool afterFF = false;
    for (uint8_t b : bytes) {
      s.Append(afterFF ? b & 0x7F : b, afterFF ? 7 : 8);
      afterFF = b == 0xFF;
    }
    s.pastEnd_ = fill;
    return s;
  }

  // Bytes from the last to the first; `prev` stands for the byte before the last.
  static SerialBits Backward(const std::vector<uint8_t>& bytes, uint32_t prev, uint32_t preload, int32_t preloadBits) {
    SerialBits s;
    s.Append(preload, preloadBits);
    for (size_t i = bytes.size(); i-- > 0;) {
      const uint8_t b = bytes[i];
      const bool stuffed = prev > 0x8F && (b & 0x7F) == 0x7F;
      s.Append(stuffed ? b & 0x7F : b, stuffed ? 7 : 8);
      prev = b;
    }
    s.pastEnd_ = 0;
    return s;
  }

  uint64_t At(size_t at, int32_t n) const {
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) v |= uint64_t(Bit(at + size_t(i))) << i;
    return v;
  }

 private:
  void Append(uint32_t value, int32_t n) {
    for (int32_t i = 0; i < n; ++i) bits_.push_back(uint8_t((value >> i) & 1));
  }
  uint32_t Bit(size_t at) const {
    if (at < bits_.size()) return bits_[at];
    return (pastEnd_ >> ((at - bits_.size()) % 8)) & 1;
  }

  std::vector<uint8_t> bits_;
  uint8_t pastEnd_ = 0;
};

std::vector<uint8_t> RandomSegment(std::mt19937& random) {
  static constexpr uint8_t kSpecial[] = {0xFF, 0x7F, 0xFF, 0x90, 0x8F, 0xFE, 0x00};
  std::vector<uint8_t> bytes(random() % 48);
  const uint32_t density = random() % 4;  // how often a byte the rules turn on comes
  for (uint8_t& b : bytes) {
    b = random() % 4 < density ? kSpecial[random() % std::size(kSpecial)] : uint8_t(random());
  }
  return bytes;
}

TEST(HtBitReaders, ForwardReadsAsTheByteByByteRule) {
  std::mt19937 random(25);
  for (int32_t trial = 0; trial < 4000; ++trial) {
    const std::vector<uint8_t> bytes = RandomSegment(random);
    const uint8_t fill = trial % 2 ? 0xFF : 0x00;
    const SerialBits serial = SerialBits::Forward(bytes, fill);
    jpeg2000::ForwardBits reader(bytes.data(), bytes.size(), fill);
    size_t at = 0;
    while (at < bytes.size() * 8 + 64) {
      if (random() % 2) {
        const int32_t n = int32_t(random() % 33);
        ASSERT_EQ(reader.Take(n), serial.At(at, n)) << "trial " << trial << " at bit " << at << " take " << n;
        at += size_t(n);
      } else {
        const int32_t n = int32_t(random() % 57), skip = int32_t(random() % (n + 1));
        const uint64_t window = reader.Window(n);
        ASSERT_EQ(window & ((uint64_t(1) << n) - 1), serial.At(at, n))
            << "trial " << trial << " at bit " << at << " window " << n;
        reader.Skip(skip);
        at += size_t(skip);
      }
    }
  }
}

TEST(HtBitReaders, BackwardReadsAsTheByteByByteRule) {
  std::mt19937 random(15444);
  for (int32_t trial = 0; trial < 4000; ++trial) {
    const std::vector<uint8_t> bytes = RandomSegment(random);
    // As the VLC stream starts: the last byte's low nibble taken as 1111, its high bits preloaded.
    const uint32_t prev = trial % 3 == 0 ? 0xFF : uint32_t(random() % 256);
    const int32_t preloadBits = int32_t(random() % 5);
    const uint32_t preload = uint32_t(random()) & ((1u << preloadBits) - 1);
    const SerialBits serial = SerialBits::Backward(bytes, prev, preload, preloadBits);
    jpeg2000::BackwardBits reader(bytes.data(), bytes.size(), prev);
    reader.Preload(preload, preloadBits);
    size_t at = 0;
    while (at < bytes.size() * 8 + 64) {
      switch (random() % 3) {
        case 0: {
          const int32_t n = int32_t(random() % 33);
          ASSERT_EQ(reader.Take(n), serial.At(at, n)) << "trial " << trial << " at bit " << at << " take " << n;
          at += size_t(n);
          break;
        }
        case 1: {
          ASSERT_EQ(reader.Peek7(), serial.At(at, 7)) << "trial " << trial << " at bit " << at;
          const int32_t skip = int32_t(random() % 8);
          reader.Skip(skip);
          at += size_t(skip);
          break;
        }
        default: {
          const int32_t n = int32_t(random() % 57), skip = int32_t(random() % (n + 1));
          reader.Ensure(n);
          ASSERT_EQ(reader.Bits() & ((uint64_t(1) << n) - 1), serial.At(at, n))
              << "trial " << trial << " at bit " << at << " ensure " << n;
          reader.Skip(skip);
          at += size_t(skip);
        }
      }
    }
  }
}

}  // namespace
