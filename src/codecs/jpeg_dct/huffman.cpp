#include "codecs/jpeg_dct/huffman.h"

#include <algorithm>
#include <cstring>

namespace jpegdct {
namespace {

// ITU-T T.81 Annex K.3, Tables K.3 to K.6: the typical Huffman tables for 8-bit luminance and
// chrominance, as BITS (the number of codes of each length 1 to 16) and HUFFVAL.
constexpr uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
constexpr uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

}  // namespace

DecodeStatus BuildHuffmanTable(HuffmanTable& table) {
  int32_t code = 0;
  int32_t index = 0;
  std::array<int32_t, kMaxCodeLength + 1> minCode{};
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    const int32_t count = table.counts[length];
    minCode[length] = code;
    table.valueOffset[length] = index - code;
    table.maxCode[length] = count != 0 ? code + count - 1 : -1;
    code += count;
    // C.2: the codes of one length must fit in its code space.
    if (count != 0 && code > (int32_t(1) << length)) return DecodeStatus::badHuffmanTable;
    code <<= 1;
    index += count;
  }
  table.lookup.fill(0);
  for (int length = 1; length <= kLookupBits; ++length) {
    if (table.maxCode[length] == -1) continue;
    const int32_t span = int32_t(1) << (kLookupBits - length);
    for (int32_t candidate = minCode[length]; candidate <= table.maxCode[length]; ++candidate) {
      const uint16_t entry = uint16_t(length << 8 | table.values[size_t(table.valueOffset[length] + candidate)]);
      std::fill_n(table.lookup.begin() + candidate * span, span, entry);
    }
  }
  // The low four bits of a symbol are the count of additional bits for a DC category and an AC RS
  // alike; a DC symbol above 15, which no DC table may hold, is refused by its caller either way.
  table.fast.fill(0);
  for (int32_t prefix = 0; prefix < (int32_t(1) << kFastBits); ++prefix) {
    const uint16_t entry = table.lookup[size_t(prefix >> (kFastBits - kLookupBits))];
    const int32_t length = entry >> 8;
    if (length == 0) continue;
    const int32_t symbol = entry & 0xFF;
    const int32_t size = symbol & 15;
    if (length + size > kFastBits) continue;
    const int32_t bits = (prefix >> (kFastBits - length - size)) & ((int32_t(1) << size) - 1);
    const int32_t value = Extend(bits, size);
    table.fast[size_t(prefix)] = int32_t(uint32_t(value) << 16) | symbol << 8 | (length + size);
  }
  // One AC symbol per prefix first: its bits, step and value.
  struct Single {
    int32_t bits = 0, step = 0, value = 0;
  };
  std::array<Single, 1 << kFastBits> singles{};
  for (int32_t prefix = 0; prefix < (int32_t(1) << kFastBits); ++prefix) {
    const int32_t entry = table.fast[size_t(prefix)];
    if (entry == 0) continue;
    const int32_t symbol = (entry >> 8) & 0xFF;
    const int32_t step = (symbol & 15) != 0 ? symbol >> 4 : (symbol == 0xF0 ? 15 : kEndOfBlockStep);
    singles[size_t(prefix)] = {entry & 0xFF, step, entry >> 16};
  }
  // Then a second one where the bits after the first hold it whole: the prefix of those bits, with
  // zeros shifted in below, resolves it from its known high bits alone.
  constexpr int32_t kMask = (int32_t(1) << kFastBits) - 1;
  for (int32_t prefix = 0; prefix <= kMask; ++prefix) {
    const Single first = singles[size_t(prefix)];
    if (first.bits == 0) {
      table.acPairs[size_t(prefix)] = 0;
      continue;
    }
    Single second{first.bits, -1, first.value};
    int32_t total = first.bits;
    if (first.step != kEndOfBlockStep) {
      const Single next = singles[size_t((prefix << first.bits) & kMask)];
      if (next.bits != 0 && first.bits + next.bits <= kFastBits) {
        second = next;
        total += next.bits;
      }
    }
    table.acPairs[size_t(prefix)] =
        uint64_t(uint32_t(total)) | uint64_t(uint32_t(first.bits)) << 8 | uint64_t(uint32_t(first.step)) << 16 |
        uint64_t(uint8_t(int8_t(second.step))) << 24 | uint64_t(uint16_t(int16_t(first.value))) << 32 |
        uint64_t(uint16_t(int16_t(second.value))) << 48;
  }
  return DecodeStatus::ok;
}

void DefaultHuffmanTable(bool ac, int slot, HuffmanTable& table) {
  const bool chrominance = slot == 1;
  const uint8_t* bits = ac ? (chrominance ? kAcChrominanceBits : kAcLuminanceBits)
                           : (chrominance ? kDcChrominanceBits : kDcLuminanceBits);
  const uint8_t* values = ac ? (chrominance ? kAcChrominanceValues : kAcLuminanceValues) : kDcValues;
  const size_t count = ac ? sizeof kAcLuminanceValues : sizeof kDcValues;
  table = HuffmanTable{};
  table.defined = true;
  std::memcpy(table.counts.data() + 1, bits, 16);
  std::memcpy(table.values.data(), values, count);
  BuildHuffmanTable(table);
}

}  // namespace jpegdct
