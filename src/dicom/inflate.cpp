#include "dicom/inflate.h"

#include <algorithm>
#include <cstring>
#include <new>

// RFC 1951 decoding with canonical Huffman codes. Each code's meaning is defined by the
// bit-serial canonical walk (RFC 1951 3.2.2: counts per length, symbols in (length, value)
// order), which also fixes what over-subscribed and incomplete codes decode to: a pattern
// decodes at the first length where it falls inside that length's range of codes, and fails
// only when no length up to 15 takes it. The first bits of every pattern are resolved by a
// lookup table filled from that same walk, so the table changes speed, never a result.

namespace {

constexpr int kMaxCodeLength = 15;
constexpr int kFastBits = 10;
constexpr size_t kMaxLiteralLengthCodes = 286;
constexpr size_t kMaxDistanceCodes = 30;

// RFC 1951 3.2.5: base lengths and extra bits of length symbols 257..285.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// RFC 1951 3.2.5: base distances and extra bits of distance symbols 0..29.
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 3.2.7: the order in which code-length code lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits are taken least significant first (RFC 1951 3.1.1). A request for more bits than the
// input still holds yields 0, consumes the rest and sets `exhausted` for good: after that every
// decode fails, so no output byte is ever made from missing bits.
struct BitReader {
  const uint8_t* input;
  size_t length;
  size_t position = 0;
  uint64_t buffer = 0;
  int count = 0;
  bool exhausted = false;

  void Refill() {
    if (length - position >= 8) {
      // Whole bytes up to 56..63 bits. The bits of a partly taken byte also land above `count`,
      // exactly where a later refill puts them again, so they never disturb a value.
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word |= uint64_t(input[position + size_t(i)]) << (8 * i);
      buffer |= word << count;
      position += size_t(63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56 && position < length) {
      buffer |= uint64_t(input[position++]) << count;
      count += 8;
    }
  }

  uint32_t Bits(int n) {
    if (n == 0) return 0;
    if (count < n) Refill();
    if (count < n) {
      exhausted = true;
      buffer = 0;
      count = 0;
      return 0;
    }
    uint32_t value = uint32_t(buffer & ((uint64_t(1) << n) - 1));
    buffer >>= n;
    count -= n;
    return value;
  }

  // Stored blocks start on a byte boundary: drop the rest of the current byte and hand back
  // the whole bytes read ahead.
  void AlignToByte() {
    position -= size_t(count / 8);
    buffer = 0;
    count = 0;
  }
};

struct Huffman {
  uint16_t counts[kMaxCodeLength + 1];
  uint16_t symbols[288];
  // Indexed by the next kFastBits input bits: symbol | length << 9, or 0 when the walk needs
  // more bits (or fails).
  uint16_t fast[1 << kFastBits];
};

void BuildHuffman(Huffman& h, const uint8_t* lengths, size_t n) {
  std::fill(std::begin(h.counts), std::end(h.counts), uint16_t(0));
  for (size_t s = 0; s < n; ++s) ++h.counts[lengths[s]];
  h.counts[0] = 0;
  uint16_t offsets[kMaxCodeLength + 2] = {};
  for (int len = 1; len <= kMaxCodeLength; ++len) offsets[len + 1] = uint16_t(offsets[len] + h.counts[len]);
  for (size_t s = 0; s < n; ++s)
    if (lengths[s] != 0) h.symbols[offsets[lengths[s]]++] = uint16_t(s);

  std::fill(std::begin(h.fast), std::end(h.fast), uint16_t(0));
  int32_t first = 0;
  int32_t index = 0;
  for (int len = 1; len <= kFastBits; ++len) {
    const int32_t count = h.counts[len];
    const int32_t end = std::min(first + count, int32_t(1) << len);
    for (int32_t code = first; code < end; ++code) {
      // The walk reads the code most significant bit first; the table is indexed by input order.
      uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= uint32_t((code >> b) & 1) << (len - 1 - b);
      const uint16_t entry = uint16_t(h.symbols[index + (code - first)] | len << 9);
      for (uint32_t i = reversed; i < (1u << kFastBits); i += 1u << len)
        if (h.fast[i] == 0) h.fast[i] = entry;
    }
    index += count;
    first = (first + count) * 2;
  }
}

// The canonical walk, one bit at a time: -1 for a pattern without code or missing input.
int DecodeSerial(BitReader& bits, const Huffman& h) {
  int32_t code = 0;
  int32_t first = 0;
  int32_t index = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    code |= int32_t(bits.Bits(1));
    if (bits.exhausted) return -1;
    const int32_t count = h.counts[len];
    if (code - first < count) return h.symbols[index + (code - first)];
    index += count;
    first = (first + count) * 2;
    code <<= 1;
  }
  return -1;
}

// Inlined into the symbol loops: it runs once per literal.
[[gnu::always_inline]] inline int Decode(BitReader& bits, const Huffman& h) {
  if (bits.count < kFastBits) bits.Refill();
  if (bits.count >= kFastBits) {
    const uint16_t entry = h.fast[bits.buffer & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      const int len = entry >> 9;
      bits.buffer >>= len;
      bits.count -= len;
      return entry & 0x1FF;
    }
  }
  return DecodeSerial(bits, h);
}

// Room for the longest match plus the 8-byte steps of the match copy.
constexpr size_t kSymbolRoom = 258 + 8;
// The most one step asks for: a stored block's bytes, or a symbol.
constexpr size_t kStepRoom = 65535 + kSymbolRoom;

// RFC 1951 3.2.5: the densest code is a match of 258 (symbol 285, no extra bits) at a distance
// with no extra bits, each symbol at least one bit long: 258 bytes for every two bits of input.
constexpr size_t kMostOutputPerInputByte = 258 * 4;

// The output grows by doubling up to the most the input can give (and the cap); its size is
// otherwise bounded only by memory. With a cap, that whole room is reserved once at the start,
// so the buffer never holds its old and its new copy at once: an inflate bomb held to a 256 MiB
// budget costs 256 MiB, and the pages are touched only as they are written. Every byte before
// `used` is decoded output, and the buffer is cut back to it however the call ends.
struct Output {
  ByteBuffer& buffer;
  size_t start;
  size_t used;
  size_t cap;      // the output stops here: `used` never passes it once a call returns
  size_t ceiling;  // the most the buffer grows to by doubling: the cap or the input's bound, and one step

  Output(ByteBuffer& out, size_t maxOutput, size_t inputLength)
      : buffer(out),
        start(out.size()),
        used(out.size()),
        cap(maxOutput < SIZE_MAX - out.size() ? out.size() + maxOutput : SIZE_MAX),
        ceiling(SIZE_MAX) {
    size_t most = inputLength < (SIZE_MAX - kStepRoom) / kMostOutputPerInputByte ? inputLength * kMostOutputPerInputByte
                                                                                 : SIZE_MAX - kStepRoom;
    if (maxOutput < most) most = maxOutput;
    if (most + kStepRoom < SIZE_MAX - start) ceiling = start + most + kStepRoom;
    if (maxOutput < SIZE_MAX / 2 && ceiling <= buffer.max_size()) buffer.reserve(ceiling);
  }
  ~Output() { buffer.resize(used); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  uint8_t* Room(size_t need) {
    if (buffer.size() - used < need) Grow(need);
    return buffer.data() + used;
  }

  void Grow(size_t need) {
    const size_t limit = buffer.max_size();
    // Doubling past what a vector can hold is reported as the allocation failure it is.
    if (need > limit - used) throw std::bad_alloc();
    size_t target = buffer.size() < limit / 2 ? std::max<size_t>(buffer.size() * 2, size_t(1) << 16) : limit;
    // Never more than the cap (or what the input can give) and the room of one step past it.
    if (target > ceiling) target = ceiling;
    target = std::max(target, used + need);
    buffer.resize(target);
  }

  size_t Produced() const { return used - start; }
};

bool DecodeBlock(BitReader& bits, Output& out, const Huffman& literals, const Huffman& distances) {
  for (;;) {
    uint8_t* to = out.Room(kSymbolRoom);
    const int symbol = Decode(bits, literals);
    if (symbol < 0) return false;
    if (symbol != 256 && out.used >= out.cap) return false;  // output past the budget
    if (symbol < 256) {
      *to = uint8_t(symbol);
      ++out.used;
      continue;
    }
    if (symbol == 256) return true;
    if (symbol >= 286) return false;
    const size_t length = kLengthBase[symbol - 257] + bits.Bits(kLengthExtra[symbol - 257]);
    const int distanceSymbol = Decode(bits, distances);
    if (distanceSymbol < 0 || distanceSymbol >= 30) return false;
    const size_t distance = kDistanceBase[distanceSymbol] + bits.Bits(kDistanceExtra[distanceSymbol]);
    if (bits.exhausted) return false;
    // No 32 KiB window: any distance back into this call's output is taken.
    if (distance > out.Produced()) return false;
    const uint8_t* from = to - distance;
    if (distance >= 8) {
      // Each 8-byte step reads only bytes already written; the last may write past `length`
      // into the room reserved above, which later output overwrites.
      for (size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      // Overlapping copy: each byte may be one this copy has just written (RFC 1951 3.2.3).
      for (size_t i = 0; i < length; ++i) to[i] = from[i];
    }
    out.used += length;
  }
}

bool StoredBlock(BitReader& bits, Output& out) {
  bits.AlignToByte();
  if (bits.length - bits.position < 4) return false;
  const size_t length = size_t(bits.input[bits.position]) | size_t(bits.input[bits.position + 1]) << 8;
  // NLEN, the one's complement of LEN, is not compared: a wrong NLEN still decodes.
  bits.position += 4;
  if (bits.length - bits.position < length) return false;
  if (length != 0 && out.used >= out.cap) return false;
  if (length != 0) {
    std::memcpy(out.Room(length), bits.input + bits.position, length);
    out.used += length;
    bits.position += length;
  }
  return true;
}

// RFC 1951 3.2.6: lengths 8/9/7/8 for the literal/length symbols, 5 for 30 distance codes.
void BuildFixed(Huffman& literals, Huffman& distances) {
  uint8_t lengths[288];
  std::fill(lengths, lengths + 144, uint8_t(8));
  std::fill(lengths + 144, lengths + 256, uint8_t(9));
  std::fill(lengths + 256, lengths + 280, uint8_t(7));
  std::fill(lengths + 280, lengths + 288, uint8_t(8));
  BuildHuffman(literals, lengths, 288);
  std::fill(lengths, lengths + 30, uint8_t(5));
  BuildHuffman(distances, lengths, 30);
}

// RFC 1951 3.2.7. Code completeness is not checked: a pattern that matches nothing fails when met.
bool ReadDynamicCodes(BitReader& bits, Huffman& literals, Huffman& distances) {
  const size_t literalCount = bits.Bits(5) + 257;
  const size_t distanceCount = bits.Bits(5) + 1;
  const size_t codeLengthCount = bits.Bits(4) + 4;
  if (bits.exhausted || literalCount > kMaxLiteralLengthCodes || distanceCount > kMaxDistanceCodes) return false;

  uint8_t lengths[kMaxLiteralLengthCodes + kMaxDistanceCodes] = {};
  for (size_t i = 0; i < codeLengthCount; ++i) lengths[kCodeLengthOrder[i]] = uint8_t(bits.Bits(3));
  Huffman codeLengths;
  BuildHuffman(codeLengths, lengths, 19);

  const size_t total = literalCount + distanceCount;
  size_t n = 0;
  while (n < total) {
    const int symbol = Decode(bits, codeLengths);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[n++] = uint8_t(symbol);
      continue;
    }
    uint8_t value = 0;
    size_t repeat = 0;
    if (symbol == 16) {
      if (n == 0) return false;
      value = lengths[n - 1];
      repeat = 3 + bits.Bits(2);
    } else if (symbol == 17) {
      repeat = 3 + bits.Bits(3);
    } else {
      repeat = 11 + bits.Bits(7);
    }
    if (repeat > total - n) return false;
    std::fill(lengths + n, lengths + n + repeat, value);
    n += repeat;
  }
  BuildHuffman(literals, lengths, literalCount);
  BuildHuffman(distances, lengths + literalCount, distanceCount);
  return true;
}

}  // namespace

bool InflateRaw(std::span<const uint8_t> input, ByteBuffer& out) {
  return InflateRaw(input, out, SIZE_MAX) == InflateStatus::complete;
}

InflateStatus InflateRaw(std::span<const uint8_t> input, ByteBuffer& out, size_t maxOutput, InflateDamage* damage) {
  BitReader bits{input.data(), input.data() ? input.size() : 0};
  Output output(out, maxOutput, input.data() ? input.size() : 0);
  if (damage) *damage = InflateDamage::none;
  uint32_t type = 0;
  // Whatever the last step wrote past the cap is not output. A stored block fails only for want
  // of input (or of budget); other blocks when the bits ran out, or on data that decodes to nothing.
  const auto stopped = [&] {
    if (output.used < output.cap) {
      if (damage) *damage = bits.exhausted || type == 0 ? InflateDamage::inputEnded : InflateDamage::invalidData;
      return InflateStatus::damaged;
    }
    output.used = output.cap;
    return InflateStatus::budgetReached;
  };
  // A first guess of the inflated size spares most regrowth; capped, so that a large stream
  // that fails at once does not ask for much memory it will not use.
  constexpr size_t kGuessCap = size_t(64) << 20;
  const size_t guess = bits.length < kGuessCap / 3 ? std::max(bits.length * 3, size_t(1) << 16) : kGuessCap;
  output.Room(std::min(guess, std::max(output.ceiling - output.used, kStepRoom)));
  Huffman literals;
  Huffman distances;
  bool fixedBuilt = false;
  Huffman fixedLiterals;
  Huffman fixedDistances;
  for (;;) {
    const bool final = bits.Bits(1) != 0;
    type = bits.Bits(2);
    if (bits.exhausted) return stopped();
    bool ok = false;
    if (type == 0) {
      ok = StoredBlock(bits, output);
    } else if (type == 1) {
      if (!fixedBuilt) {
        BuildFixed(fixedLiterals, fixedDistances);
        fixedBuilt = true;
      }
      ok = DecodeBlock(bits, output, fixedLiterals, fixedDistances);
    } else if (type == 2) {
      ok = ReadDynamicCodes(bits, literals, distances) && DecodeBlock(bits, output, literals, distances);
    }
    if (!ok) return stopped();
    if (final) return output.used > output.cap ? stopped() : InflateStatus::complete;
  }
}
