#pragma once
// ISO/IEC 15444-1 Annexes C and D: tier-1 decoding of one code-block, the MQ decoder and the three coding
// passes over its codeword segments.
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "codecs/jpeg2000/tile_structure.h"

namespace jpeg2000 {

// A thread's working memory for code-blocks, kept from one code-block to the next.
struct BlockState {
  std::vector<uint32_t> columns;  // significance, visited and refined state by stripe column
  std::vector<uint8_t> signs;
  ByteBuffer segment;
};

// Decodes one code-block into w x h values carrying one fractional bit; false when its segments do not fit
// its data, or its bit-planes do not fit the magnitudes: such a code-block is dropped, not the frame.
bool DecodeCodeBlock(BlockState& state, const CodeBlock& block, int32_t orientation, uint8_t blockStyle,
                     std::vector<int32_t>& out);

// The MQ decoder on its own, for the tests: symbol i of `segment` decoded in context contexts[i] (0-18, in the
// initial states of D.7), 0xFF fed past the segment's end as C.3.4 has it.
std::vector<uint8_t> DecodeMqSymbols(std::span<const uint8_t> segment, std::span<const uint8_t> contexts);

}  // namespace jpeg2000
