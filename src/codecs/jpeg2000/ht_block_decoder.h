#pragma once
// ISO/IEC 15444-15 (ITU-T T.814): the HT block decoder. One HT set of a code-block: its cleanup pass, which
// codes every magnitude bit down to bit-plane p from three streams (MagSgn, MEL and VLC), and the significance
// propagation and magnitude refinement passes that refine bit-plane p - 1.
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/jpeg2000/tile_structure.h"

namespace jpeg2000 {

// One row of the CxtVLC code tables (T.814 Annex C), as the data file has it.
struct CxtVlcRow {
  uint8_t table;  // 0: the code-block's first quad row, 1: every other quad row
  uint8_t context;
  uint8_t rho;  // significance of the quad's four samples
  uint8_t uOff;
  uint8_t eK;        // samples whose top magnitude bit the codeword tells
  uint8_t e1;        // and that bit
  uint8_t codeword;  // the first bit read from the VLC stream is bit 0
  uint8_t length;
};

// The rows the decoder's lookup is built from, in the data file's order.
std::span<const CxtVlcRow> CxtVlcRows();

// The decoder's lookup: the row whose codeword the next seven VLC bits begin with, for a table and context.
CxtVlcRow LookUpCxtVlc(int32_t table, int32_t context, uint32_t sevenBits);

// Why an HT set was not decoded. Every reason drops the code-block (it contributes zeros), not the frame.
enum class HtBlockResult : uint8_t {
  ok,
  cleanupTooShort,           // fewer than two bytes, no room for the suffix length
  suffixLengthInvalid,       // Scup below 2, above 4079 or above the cleanup segment's length
  bitPlaneInvalid,           // the cleanup's bit-plane below 0, or magnitudes wider than 30 bits
  exponentBoundExceeded,     // a quad's exponent bound U_q above the band's bit-planes
  significanceOutsideBlock,  // a significant sample in the part of an edge quad outside the code-block
};

// The segments of the HT set to decode.
struct HtSet {
  std::span<const uint8_t> cleanup;
  std::span<const uint8_t> refinement;
  int32_t refinementPasses = 0;  // 0, 1 (significance propagation) or 2 (and magnitude refinement)
  int32_t bitPlane = 0;          // p, the lowest bit-plane the cleanup pass codes
};

// A thread's working memory for HT code-blocks, kept from one code-block to the next.
struct HtBlockState {
  std::vector<uint8_t> above;  // exponents of the row above, with a border of one column on each side
  std::vector<uint8_t> below;  // and of the quad row being decoded, for the next
  std::vector<uint8_t> flags;  // significance after the cleanup pass and in the significance propagation
};

// Decodes an HT set of a w x h code-block of a band with `mb` magnitude bit-planes into w x h values with one
// fractional bit (the representation of the ISO/IEC 15444-1 passes, mid-point included): |value| = (2 mu + 1) 2^p.
HtBlockResult DecodeHtSet(HtBlockState& state, const HtSet& set, int32_t w, int32_t h, int32_t mb,
                          bool verticallyCausal, std::vector<int32_t>& out);

// One code-block as the packet headers filled it: the last HT set whose cleanup segment has bytes, with the
// refinement segment that follows it. False when there is nothing to decode or the set is damaged.
bool DecodeHtCodeBlock(HtBlockState& state, const CodeBlock& block, int32_t mb, uint8_t blockStyle,
                       std::vector<int32_t>& out);

// DecodeHtCodeBlock and DequantizeCodeBlock in one: the code-block of `band` decoded into tc's plane, its sample
// u at tile position u * step + offX (and likewise for rows). A cleanup-only set goes straight into the plane;
// one with refinement passes through `scratch`. A damaged set leaves the code-block's samples 0.
void DecodeHtCodeBlockIntoPlane(HtBlockState& state, const CodeBlock& block, const Band& band, uint8_t blockStyle,
                                int64_t step, int64_t offX, int64_t offY, TileComponent& tc,
                                std::vector<int32_t>& scratch);

}  // namespace jpeg2000
