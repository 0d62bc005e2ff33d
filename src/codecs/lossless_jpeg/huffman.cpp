#include "codecs/lossless_jpeg/huffman.h"

#include <algorithm>

namespace losslessjpeg {

// Every prefix of the look-up table holds the code of up to kLookupBits bits that it starts with,
// as the bit-serial match finds it. Each code fills the span of prefixes that start with it;
// canonical codes of different lengths never share a prefix, and codes at or past 2^length (an
// over-full table) match none.
void BuildDecoderTables(HuffmanTable& table) {
  int32_t code = 0;
  int32_t index = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    const int32_t count = table.counts[length];
    table.valuePointer[length] = index;
    table.minCode[length] = code;
    table.maxCode[length] = count != 0 ? code + count - 1 : -1;
    code = (code + count) << 1;
    index += count;
  }
  table.lookup.fill(0);
  for (int length = kLookupBits; length >= 1; --length) {
    if (table.maxCode[length] == -1) continue;
    // Codes at or past 2^length (an over-full table) match no prefix.
    const int32_t last = std::min(table.maxCode[length], (int32_t(1) << length) - 1);
    const int32_t span = int32_t(1) << (kLookupBits - length);
    for (int32_t candidate = table.minCode[length]; candidate <= last; ++candidate) {
      const int32_t at = table.valuePointer[length] + candidate - table.minCode[length];
      const uint16_t entry = uint16_t(length << 8 | table.values[size_t(at)]);
      std::fill_n(table.lookup.begin() + candidate * span, span, entry);
    }
  }
  for (uint32_t prefix = 0; prefix < (1u << kDifferenceLookupBits); ++prefix) {
    const uint16_t entry = table.lookup[prefix >> (kDifferenceLookupBits - kLookupBits)];
    const int32_t codeLength = entry >> 8;
    const int32_t category = entry & 0xFF;
    int32_t value = 0;
    if (codeLength == 0 || category > 16) {
      value = 0;
    } else if (category == 0) {
      value = codeLength;
    } else if (category == 16) {
      value = 32768 * 32 + codeLength;
    } else if (codeLength + category <= kDifferenceLookupBits) {
      const int32_t bits = int32_t(prefix >> (kDifferenceLookupBits - codeLength - category)) & ((1 << category) - 1);
      value = Extend(bits, category) * 32 + codeLength + category;
    }
    table.differences[prefix] = value;
  }
}

}  // namespace losslessjpeg
