// Builds the HT block decoder's seed corpus from HTJ2K codestreams: every code-block of every tile, with the
// geometry, bit-planes and segments the packet headers gave it, in the input layout of fuzz_ht_block.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/jpeg2000/codestream.h"
#include "codecs/jpeg2000/packet_headers.h"
#include "codecs/jpeg2000/tile_structure.h"

namespace fs = std::filesystem;
using namespace jpeg2000;

namespace {

void Write(const fs::path& path, const ByteBuffer& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The input for one code-block: its first segment as the cleanup segment, the next as the refinement.
ByteBuffer Seed(const CodeBlock& cb, int32_t mb, uint8_t style) {
  ByteBuffer seed;
  const int32_t w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
  const CodewordSegment& cleanup = cb.segments[0];
  const int32_t refinementPasses = cb.segments.size() > 1 ? cb.segments[1].passes : 0;
  seed.push_back(uint8_t(w - 1));
  seed.push_back(uint8_t((w - 1) >> 8));
  seed.push_back(uint8_t(h - 1));
  seed.push_back(uint8_t((h - 1) >> 8));
  seed.push_back(uint8_t(mb));
  seed.push_back(uint8_t(cb.numBps - 1 - (cleanup.passes - 1) / 3));
  seed.push_back(uint8_t(refinementPasses | ((style & kVerticalCausal) ? 0x80 : 0)));
  seed.push_back(uint8_t(cleanup.length));
  seed.push_back(uint8_t(cleanup.length >> 8));
  seed.insert(seed.end(), cb.data.begin(), cb.data.end());
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_ht_block_seeds CORPUS_DIR CODESTREAM...\n");
    return 2;
  }
  fs::path corpus = argv[1];
  fs::create_directories(corpus);
  for (int i = 2; i < argc; ++i) {
    fs::path path = argv[i];
    std::ifstream in(path, std::ios::binary);
    ByteBuffer bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Codestream cs;
    if (ParseCodestream(bytes, cs) != DecodeStatus::ok) continue;
    int32_t count = 0;
    for (size_t t = 0; t < cs.tiles.size(); ++t) {
      const Tile* tile = cs.tiles[t].get();
      if (!tile) continue;
      const int64_t col = int64_t(t) % cs.tilesAcross, row = int64_t(t) / cs.tilesAcross;
      const int64_t tx0 = std::max<int64_t>(cs.xtosiz + col * cs.xtsiz, cs.xosiz);
      const int64_t ty0 = std::max<int64_t>(cs.ytosiz + row * cs.ytsiz, cs.yosiz);
      const int64_t tx1 = std::min<int64_t>(cs.xtosiz + (col + 1) * cs.xtsiz, cs.xsiz);
      const int64_t ty1 = std::min<int64_t>(cs.ytosiz + (row + 1) * cs.ytsiz, cs.ysiz);
      std::vector<TileComponent> tcs(size_t(cs.csiz));
      bool built = true;
      for (int32_t c = 0; c < cs.csiz; ++c)
        built &= BuildTileComponent(cs, *tile, c, tx0, ty0, tx1, ty1, tcs[size_t(c)]) == DecodeStatus::ok;
      if (!built || ReadPackets(*tile, tcs) != DecodeStatus::ok) continue;
      for (const TileComponent& tc : tcs) {
        if (!(tc.blockStyle & kHighThroughput)) continue;
        for (const Resolution& res : tc.resolutions) {
          for (const auto& [k, precinct] : res.precincts) {
            for (int32_t b = 0; b < res.bandCount; ++b) {
              for (const CodeBlock& cb : precinct.bands[size_t(b)].blocks) {
                if (!cb.included || cb.segments.empty() || cb.segments[0].length < 2) continue;
                // A few of each file: its first code-blocks and every 25th after them, five at most.
                const int32_t index = count++;
                if ((index >= 2 && index % 25 != 0) || index > 100) continue;
                Write(corpus / (path.stem().string() + "_" + std::to_string(count) + ".bin"),
                      Seed(cb, res.bands[size_t(b)].mb, tc.blockStyle));
              }
            }
          }
        }
      }
    }
  }
  return 0;
}
