#pragma once
// ISO/IEC 15444-1 Annexes E, F and G: dequantization of the code-blocks' values, the inverse wavelet
// transforms, the inverse component transforms and the DC level shift, ending in the decoded frame.
#include <cstdint>
#include <vector>

#include "codecs/jpeg2000/codestream.h"
#include "codecs/jpeg2000/tile_structure.h"
#include "codecs/jpeg2000/workers.h"

namespace jpeg2000 {

// The decoded frame: Xsiz - XOsiz by Ysiz - YOsiz pixels of Csiz samples, each `sampleBytes` bytes
// little-endian (bytes beyond the second stay 0). The tiles store their samples straight into it.
struct Frame {
  uint8_t* samples = nullptr;
  int32_t sampleBytes = 0;
};

// E.1: a decoded code-block's values (one fractional bit) into its component's plane. Band sample u sits at
// tile position u * step + offX (F.3.3 interleaving), and likewise for rows.
void DequantizeCodeBlock(const std::vector<int32_t>& values, const CodeBlock& block, const Band& band, int64_t step,
                         int64_t offX, int64_t offY, TileComponent& tc);

// F.3.2 level by level in the component's plane, the passes shared out over the workers.
void InverseWavelet(TileComponent& tc, Workers& workers);

// Inverse component transform, level shift, rounding, clamping and storage into the frame, in one pass.
void StoreTile(const Codestream& cs, const Tile& tile, const std::vector<TileComponent>& tcs, Frame& frame);

// Every sample of the frame at its component's level-shifted zero: what a tile without data leaves.
void FillFrame(const Codestream& cs, Frame& frame);

}  // namespace jpeg2000
