#pragma once
// Huffman tables of the DCT processes (ITU-T T.81 C, F.2.2.3) and the decoding of one symbol.
#include <array>
#include <cstdint>

#include "codecs/common/decode_status.h"
#include "codecs/jpeg_dct/bit_reader.h"

namespace jpegdct {

constexpr int kTableSlots = 4;
constexpr int kMaxCodeLength = 16;
// Codes up to this length are resolved by one look-up; longer ones walk the lengths above it.
constexpr int kLookupBits = 9;
// A code and its additional bits (T.81 F.2.2.1) that together take at most this many bits are
// resolved, value and all, by one look-up.
constexpr int kFastBits = 10;

struct HuffmanTable {
  bool defined = false;
  std::array<uint8_t, kMaxCodeLength + 1> counts{};  // B.2.4.2 BITS, index = code length
  std::array<uint8_t, 256> values{};                 // B.2.4.2 HUFFVAL
  // F.2.2.3 per code length: the largest code (-1 where none has that length), and the index of the
  // value of code c as valueOffset + c.
  std::array<int32_t, kMaxCodeLength + 1> maxCode{};
  std::array<int32_t, kMaxCodeLength + 1> valueOffset{};
  // For every kLookupBits-bit prefix: the length of the code it starts with in the high byte (0 when
  // that code is longer), the value in the low byte.
  std::array<uint16_t, 1 << kLookupBits> lookup{};
  // For every kFastBits-bit prefix that holds a whole code and its additional bits: the extended
  // value in the high 16 bits, the symbol (RS for AC, the category for DC) in bits 8 to 15, the bits
  // both take in the low byte; 0 where they take more.
  std::array<int32_t, 1 << kFastBits> fast{};
  // The same prefixes for a sequential scan's AC coefficients (F.2.2.2), one or two symbols at a
  // time. Per symbol a step, how far the zigzag index moves before its value is placed (the run;
  // 15 with value 0 for ZRL; kEndOfBlockStep for EOB), and the value. Bits 0 to 7: the bits both
  // symbols take; 8 to 15: the bits the first takes; 16 to 23: the first's step; 24 to 31: the
  // second's as a signed byte; 32 to 47 and 48 to 63: the values. Where the second symbol is not
  // within the prefix (or the first is EOB), the entry stands for the first alone: its second step
  // is -1 and its second value the first's, so that the second placement repeats the first. 0
  // where the first symbol and its value take more bits.
  std::array<uint64_t, 1 << kFastBits> acPairs{};
};

// How far EOB moves the zigzag index in HuffmanTable::acPairs: from any coefficient to 128 or past,
// where a placement lands on a slot outside the block.
constexpr int32_t kEndOfBlockStep = 127;

// T.81 Annex C and F.2.2.3: the decoder tables from BITS and HUFFVAL. badHuffmanTable when the
// counts give more codes of a length than its code space holds (C.2).
DecodeStatus BuildHuffmanTable(HuffmanTable& table);

// T.81 K.3 (Tables K.3 to K.6): the typical tables, taken for a scan whose DC or AC table 0 (luminance)
// or 1 (chrominance) was never defined, as motion-JPEG writers leave them out.
void DefaultHuffmanTable(bool ac, int slot, HuffmanTable& table);

// One symbol, or -1 for bits that match no code of up to 16 bits. At least 16 bits are buffered.
template <typename Reader>
inline int32_t DecodeSymbol(Reader& reader, const HuffmanTable& table) {
  const uint16_t entry = table.lookup[reader.Peek(kLookupBits)];
  if (entry != 0) {
    reader.Skip(entry >> 8);
    return entry & 0xFF;
  }
  const uint32_t code16 = reader.Peek(kMaxCodeLength);
  for (int length = kLookupBits + 1; length <= kMaxCodeLength; ++length) {
    const int32_t code = int32_t(code16 >> (kMaxCodeLength - length));
    if (code <= table.maxCode[length]) {
      reader.Skip(length);
      return table.values[uint8_t(table.valueOffset[length] + code)];
    }
  }
  return -1;
}

// One symbol and its extended value (T.81 F.2.2.1), or -1 for bits that match no code of up to 16
// bits. At least 32 bits are buffered.
template <typename Reader>
inline int32_t DecodeSymbolAndValue(Reader& reader, const HuffmanTable& table, int32_t& value) {
  const int32_t entry = table.fast[reader.Peek(kFastBits)];
  if (entry != 0) {
    reader.Skip(entry & 0xFF);
    value = entry >> 16;
    return (entry >> 8) & 0xFF;
  }
  const int32_t symbol = DecodeSymbol(reader, table);
  if (symbol >= 0) {
    const int32_t size = symbol & 15;
    value = Extend(reader.Take(size), size);
  }
  return symbol;
}

}  // namespace jpegdct
