// A tile's decode: its structure, its packets, its code-blocks over the frame's threads, its reconstruction.
#include "codecs/jpeg2000/tile_decode.h"

#include <algorithm>
#include <array>
#include <vector>

#include "codecs/jpeg2000/block_decoder.h"
#include "codecs/jpeg2000/ht_block_decoder.h"
#include "codecs/jpeg2000/packet_headers.h"
#include "codecs/jpeg2000/reference_grid.h"
#include "codecs/jpeg2000/tile_structure.h"

namespace jpeg2000 {
namespace {

// One code-block to decode and where its values go.
struct BlockJob {
  TileComponent* tc;
  const Band* band;
  const CodeBlock* block;
  int64_t step, offX, offY;
  bool firstOfPosition;  // the first band's code-block at its position in the precinct
};

// A thread's working memory for both block coders.
struct BlockStates {
  BlockState mq;
  HtBlockState ht;
};

void DecodeBlockJob(const BlockJob& job, BlockStates& state, std::vector<int32_t>& values) {
  const uint8_t style = job.tc->blockStyle;
  if (style & kHighThroughput)
    return DecodeHtCodeBlockIntoPlane(state.ht, *job.block, *job.band, style, job.step, job.offX, job.offY, *job.tc,
                                      values);
  if (!DecodeCodeBlock(state.mq, *job.block, job.band->orientation, style, values)) return;
  DequantizeCodeBlock(values, *job.block, *job.band, job.step, job.offX, job.offY, *job.tc);
}

// Code-blocks are handed to the threads in runs of at least this many samples, so that small code-blocks do
// not cost a hand-over each.
constexpr int64_t kSamplesPerTask = 8192;

// Decodes every code-block of the tile's components into their planes and runs their inverse wavelet
// transforms, shared out over the frame's threads.
void ReconstructTile(std::vector<TileComponent>& tcs, Workers& workers) {
  std::vector<BlockJob> jobs;
  for (TileComponent& tc : tcs) {
    int64_t width = tc.x1 - tc.x0, height = tc.y1 - tc.y0;
    tc.plane.AllocateZeroed(size_t(width * height));
    for (Resolution& res : tc.resolutions) {
      // Band sample u sits at tile position (u << shift) + xob << (shift - 1), F.3.3 interleaving.
      std::array<int64_t, 3> stepX{}, offX{}, offY{};
      for (int32_t b = 0; b < res.bandCount; ++b) {
        const Band& band = res.bands[size_t(b)];
        stepX[size_t(b)] = Pow2(band.shift);
        offX[size_t(b)] = band.shift > 0 ? band.xob * Pow2(band.shift - 1) : 0;
        offY[size_t(b)] = band.shift > 0 ? band.yob * Pow2(band.shift - 1) : 0;
      }
      for (auto& [k, precinct] : res.precincts) {
        // The bands' code-blocks of one position interleave in the same rows of the plane: taken together,
        // those rows are still in the cache for the second and third band.
        size_t most = 0;
        for (int32_t b = 0; b < res.bandCount; ++b) most = std::max(most, precinct.bands[size_t(b)].blocks.size());
        for (size_t j = 0; j < most; ++j) {
          bool first = true;
          for (int32_t b = 0; b < res.bandCount; ++b) {
            const std::vector<CodeBlock>& blocks = precinct.bands[size_t(b)].blocks;
            if (j >= blocks.size()) continue;
            const CodeBlock& cb = blocks[j];
            if (!cb.included || cb.numBps <= 0 || cb.x1 <= cb.x0 || cb.y1 <= cb.y0) continue;
            jobs.push_back(
                {&tc, &res.bands[size_t(b)], &cb, stepX[size_t(b)], offX[size_t(b)], offY[size_t(b)], first});
            first = false;
          }
        }
      }
    }
  }
  // Runs of consecutive code-blocks, each run one task; the code-blocks write disjoint samples of the planes.
  // A run ends only between positions: the bands of one position interleave in the same cache lines, which
  // two threads would otherwise pass back and forth.
  std::vector<size_t> runStarts;
  int64_t samples = kSamplesPerTask;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (samples >= kSamplesPerTask && jobs[i].firstOfPosition) {
      runStarts.push_back(i);
      samples = 0;
    }
    samples += int64_t(jobs[i].block->x1 - jobs[i].block->x0) * (jobs[i].block->y1 - jobs[i].block->y0);
  }
  runStarts.push_back(jobs.size());
  std::vector<BlockStates> states(size_t(workers.Slots()));
  std::vector<std::vector<int32_t>> values(size_t(workers.Slots()));
  workers.Run(runStarts.size() - 1, [&](size_t run, int32_t slot) {
    for (size_t i = runStarts[run]; i < runStarts[run + 1]; ++i) {
      DecodeBlockJob(jobs[i], states[size_t(slot)], values[size_t(slot)]);
    }
  });
  for (TileComponent& tc : tcs) InverseWavelet(tc, workers);
}

}  // namespace

DecodeStatus DecodeTile(const Codestream& cs, int32_t tileIndex, Frame& frame, Workers& workers) {
  const Tile* tile = cs.tiles[size_t(tileIndex)].get();
  if (tile == nullptr || !tile->present) return DecodeStatus::ok;
  int64_t col = tileIndex % cs.tilesAcross, row = tileIndex / cs.tilesAcross;
  // B.3: the tile on the reference grid.
  int64_t tx0 = std::max<int64_t>(cs.xtosiz + col * cs.xtsiz, cs.xosiz);
  int64_t ty0 = std::max<int64_t>(cs.ytosiz + row * cs.ytsiz, cs.yosiz);
  int64_t tx1 = std::min<int64_t>(cs.xtosiz + (col + 1) * cs.xtsiz, cs.xsiz);
  int64_t ty1 = std::min<int64_t>(cs.ytosiz + (row + 1) * cs.ytsiz, cs.ysiz);
  std::vector<TileComponent> tcs(size_t(cs.csiz));
  for (int32_t c = 0; c < cs.csiz; ++c) {
    if (DecodeStatus status = BuildTileComponent(cs, *tile, c, tx0, ty0, tx1, ty1, tcs[size_t(c)]);
        status != DecodeStatus::ok)
      return status;
  }
  // A tile outside the image area (its grid origin lies beyond XOsiz) has no samples and no packets.
  if (tx1 <= tx0 || ty1 <= ty0) return DecodeStatus::ok;
  if (DecodeStatus status = ReadPackets(*tile, tcs); status != DecodeStatus::ok) return status;
  ReconstructTile(tcs, workers);
  StoreTile(cs, *tile, tcs, frame);
  return DecodeStatus::ok;
}

}  // namespace jpeg2000
