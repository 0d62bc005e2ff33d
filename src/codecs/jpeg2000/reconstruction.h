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

// Reversible components carry integers from the code-blocks to the frame: their planes hold int32_t, never read
// as floats.
inline int32_t* IntegerSamples(const TileComponent& tc) { return reinterpret_cast<int32_t*>(tc.plane.data()); }

// E.1: a decoded code-block's values (one fractional bit) into its component's plane (integers for a
// reversible component, floats otherwise). Band sample u sits at
// tile position u * step + offX (F.3.3 interleaving), and likewise for rows.
void DequantizeCodeBlock(const std::vector<int32_t>& values, const CodeBlock& block, const Band& band, int64_t step,
                         int64_t offX, int64_t offY, TileComponent& tc);

// F.3.7 and F.3.8.1 on one line of a reversible component: the 5-3 synthesis of the n integers x[0], x[step],
// ..., x[(n - 1) * step], the first at a position of parity `parity` (even positions are low-pass), in place.
// `scratch` holds n + 4 integers.
void Synthesize53Line(int32_t* x, int64_t n, int64_t step, int32_t parity, int32_t* scratch);

// F.3.7 and F.3.8.2 on one line of an irreversible component: the scaling by K and 1/K and the four 9-7 lifting
// steps on the n floats x[0], x[step], ..., x[(n - 1) * step], the first at a position of parity `parity`, in
// place. `scratch` holds n + 4 floats.
void Synthesize97Line(float* x, int64_t n, int64_t step, int32_t parity, float* scratch);

// F.3.2 level by level in the component's plane, the passes shared out over the workers.
void InverseWavelet(TileComponent& tc, Workers& workers);

// Inverse component transform, level shift, rounding, clamping and storage into the frame, in one pass.
void StoreTile(const Codestream& cs, const Tile& tile, const std::vector<TileComponent>& tcs, Frame& frame);

// Every sample of the frame at its component's level-shifted zero: what a tile without data leaves.
void FillFrame(const Codestream& cs, Frame& frame);

}  // namespace jpeg2000
