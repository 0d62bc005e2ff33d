#pragma once
// DC Huffman tables of ITU-T T.81 lossless JPEG and the decoding of one difference with them.
#include <array>
#include <cstdint>

#include "codecs/common/decode_status.h"
#include "codecs/lossless_jpeg/bit_reader.h"

namespace losslessjpeg {

constexpr int kHuffmanSlots = 4;
constexpr int kMaxCodeLength = 16;
// Codes up to this length are resolved by one table look-up; longer ones walk the lengths above it.
constexpr int kLookupBits = 9;
// A code and its additional bits that fit in this many bits give the difference in one look-up.
constexpr int kDifferenceLookupBits = 11;

struct HuffmanTable {
  bool defined = false;
  std::array<uint8_t, kMaxCodeLength + 1> counts{};  // B.2.4.2 BITS, index = code length
  std::array<uint8_t, 256> values{};                 // B.2.4.2 HUFFVAL
  // T.81 F.2.2.3: per code length; maxCode -1 where no code has that length.
  std::array<int32_t, kMaxCodeLength + 1> minCode{};
  std::array<int32_t, kMaxCodeLength + 1> maxCode{};
  std::array<int32_t, kMaxCodeLength + 1> valuePointer{};
  // For every kLookupBits-bit prefix: code length (0 when no code of up to kLookupBits bits
  // matches) in the high byte, the value in the low byte.
  std::array<uint16_t, 1 << kLookupBits> lookup{};
  // For every kDifferenceLookupBits-bit prefix: difference * 32 + bits used, or 0 when the code
  // and its additional bits do not fit (or match nothing).
  std::array<int32_t, 1 << kDifferenceLookupBits> differences{};
};

// T.81 Annex C (code generation) and F.2.2.3 (decoder tables), then the look-up tables.
void BuildDecoderTables(HuffmanTable& table);

// T.81 F.2.2.1 EXTEND: additional bits with a leading 0 stand for a negative difference.
inline int32_t Extend(int32_t bits, int32_t category) {
  return bits < (1 << (category - 1)) ? bits - (1 << category) + 1 : bits;
}

// One difference (T.81 H.1.2.2 and F.2.2.1): its category by the Huffman code, then the
// additional bits. huffmanCodeInvalid when no code of up to 16 bits matches,
// differenceCategoryInvalid when the code's value is past 16.
inline DecodeStatus DecodeDifference(BitReader& reader, const HuffmanTable& table, int32_t& difference) {
  if (reader.bits < 32) reader.Fill();
  const int32_t known = table.differences[reader.Peek(kDifferenceLookupBits)];
  if (known != 0) {
    reader.Skip(known & 31);
    difference = known >> 5;
    return DecodeStatus::ok;
  }
  int32_t category = 0;
  const uint16_t entry = table.lookup[reader.Peek(kLookupBits)];
  if (entry != 0) {
    reader.Skip(entry >> 8);
    category = entry & 0xFF;
  } else {
    const uint32_t code16 = reader.Peek(kMaxCodeLength);
    int length = kLookupBits + 1;
    for (; length <= kMaxCodeLength; ++length) {
      const int32_t candidate = int32_t(code16 >> (kMaxCodeLength - length));
      if (table.maxCode[length] != -1 && candidate >= table.minCode[length] && candidate <= table.maxCode[length]) {
        category = table.values[size_t(table.valuePointer[length] + candidate - table.minCode[length])];
        break;
      }
    }
    if (length > kMaxCodeLength) return DecodeStatus::huffmanCodeInvalid;
    reader.Skip(length);
  }
  if (category == 0) {
    difference = 0;
  } else if (category < 16) {
    const int32_t bits = int32_t(reader.Peek(category));
    reader.Skip(category);
    difference = Extend(bits, category);
  } else if (category == 16) {
    // H.1.2.2: category 16 has no additional bits.
    difference = 32768;
  } else {
    // Not a lossless difference category.
    return DecodeStatus::differenceCategoryInvalid;
  }
  return DecodeStatus::ok;
}

}  // namespace losslessjpeg
