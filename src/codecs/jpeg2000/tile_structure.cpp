// ISO/IEC 15444-1 Annex B: the structure of a tile, made from its coding parameters.
#include "codecs/jpeg2000/tile_structure.h"

#include <algorithm>
#include <cmath>

#include "codecs/jpeg2000/reference_grid.h"

namespace jpeg2000 {
namespace {

// The band parameters of Annex E: exponent, mantissa, magnitude bit-planes and step size.
bool SetBandQuantization(Band& band, int32_t r, const Quantization& q, bool reversible, int32_t precision) {
  int32_t exponent = 0, mantissa = 0;
  // Derived style signals only the LL entry, and the exponent drops by one per resolution above 1:
  // a base of 10 gives 10 at r = 0 and 1, then 8 at r = 3.
  if (q.style == 1) {
    exponent = q.exponent[0] - (r == 0 ? 0 : r - 1);
    mantissa = q.mantissa[0];
  } else {
    // Entries run LL, then HL, LH, HH for each resolution upwards, so HH of resolution 2 reads
    // entry 3 * 1 + 3 = 6.
    int32_t index = r == 0 ? 0 : 3 * (r - 1) + band.orientation;
    if (index >= q.count) return false;
    exponent = q.exponent[size_t(index)];
    mantissa = q.mantissa[size_t(index)];
  }
  // A derived exponent can fall below zero: base 2 at r = 5 gives -2, taken as 0.
  if (exponent < 0) exponent = 0;
  band.mb = q.guardBits + exponent - 1;
  if (reversible) {
    band.stepSize = 1.0f;
  } else {
    static constexpr int32_t kGain[4] = {0, 1, 1, 2};  // E.1.1.1: log2 of the band's nominal gain
    // The mantissa counts 2048ths above 1. With 8-bit samples, HL (gain 1), exponent 9 and
    // mantissa 1024, the step is 1.5 * 2^0 = 1.5.
    band.stepSize = float((1.0 + mantissa / 2048.0) * std::ldexp(1.0, precision + kGain[band.orientation] - exponent));
  }
  return true;
}

}  // namespace

// Fills in geometry and quantization only; PrecinctOf adds the code-blocks later. On a refusal tc
// stays partly filled.
DecodeStatus BuildTileComponent(const Codestream& cs, const Tile& tile, int32_t c, int64_t tx0, int64_t ty0,
                                int64_t tx1, int64_t ty1, TileComponent& tc) {
  const CodingStyle& style = tile.StyleOf(c);
  const Quantization& q = tile.QuantizationOf(c);
  tc.x0 = tx0;
  tc.y0 = ty0;
  tc.x1 = tx1;
  tc.y1 = ty1;
  tc.levels = style.levels;
  tc.blockStyle = style.blockStyle;
  tc.reversible = style.transformation == 1;
  int32_t nl = style.levels;
  tc.resolutions.resize(size_t(nl) + 1);
  for (int32_t r = 0; r <= nl; ++r) {
    Resolution& res = tc.resolutions[size_t(r)];
    int64_t scale = Pow2(nl - r);
    res.x0 = CeilDiv(tx0, scale);
    res.y0 = CeilDiv(ty0, scale);
    res.x1 = CeilDiv(tx1, scale);
    res.y1 = CeilDiv(ty1, scale);
    res.ppx = style.ppx[size_t(r)];
    res.ppy = style.ppy[size_t(r)];
    // Bands above resolution 0 use the precinct exponent less one, so 0 would become -1 here and
    // in PrecinctOf.
    if (r > 0 && (res.ppx == 0 || res.ppy == 0)) return DecodeStatus::badCod;
    // A code-block may not exceed its precinct as measured in the band, which is halved above
    // resolution 0.
    res.xcb = std::min(style.xcb, r == 0 ? res.ppx : res.ppx - 1);
    res.ycb = std::min(style.ycb, r == 0 ? res.ppy : res.ppy - 1);
    if (res.x1 > res.x0 && res.y1 > res.y0) {
      // Precincts are anchored at coordinate 0, not at the tile: x from 100 to 300 with ppx = 7
      // touches 3 - 0 = 3 columns.
      res.precinctsWide = CeilDiv(res.x1, Pow2(res.ppx)) - FloorDiv(res.x0, Pow2(res.ppx));
      res.precinctsHigh = CeilDiv(res.y1, Pow2(res.ppy)) - FloorDiv(res.y0, Pow2(res.ppy));
    }
    res.bandCount = r == 0 ? 1 : 3;
    for (int32_t b = 0; b < res.bandCount; ++b) {
      Band& band = res.bands[size_t(b)];
      band.orientation = r == 0 ? 0 : b + 1;
      band.xob = band.orientation & 1;
      band.yob = band.orientation >> 1;
      // B.5: the band's bounds at decomposition level nb.
      int32_t nb = r == 0 ? nl : nl - r + 1;
      band.shift = nb;
      // Without decomposition nb is 0 and the only band is LL, whose zero offsets make half
      // irrelevant.
      int64_t half = nb > 0 ? Pow2(nb - 1) : 0;
      // The half-step offset splits odd lengths: for 0 to 17 at nb = 1 the low-pass side gets 9
      // samples and the high-pass side 8.
      band.x0 = CeilDiv(tx0 - half * band.xob, Pow2(nb));
      band.y0 = CeilDiv(ty0 - half * band.yob, Pow2(nb));
      band.x1 = CeilDiv(tx1 - half * band.xob, Pow2(nb));
      band.y1 = CeilDiv(ty1 - half * band.yob, Pow2(nb));
      if (!SetBandQuantization(band, r, q, tc.reversible, cs.components[c].precision)) return DecodeStatus::badQcd;
    }
  }
  return DecodeStatus::ok;
}

// k must lie inside the precinct grid, which also keeps precinctsWide nonzero. The reference
// survives later insertions, since an unordered_map does not move its elements.
Precinct& PrecinctOf(Resolution& res, int32_t r, int64_t k) {
  auto found = res.precincts.find(k);
  if (found != res.precincts.end()) return found->second;
  Precinct& p = res.precincts[k];
  int64_t px = k % res.precinctsWide, py = k / res.precinctsWide;
  // In band coordinates a precinct of a resolution above 0 is half its size.
  int32_t pex = r == 0 ? res.ppx : res.ppx - 1;
  int32_t pey = r == 0 ? res.ppy : res.ppy - 1;
  // The precinct's absolute index is scaled to band size: x0 = 300, ppx = 7 and px = 1 give (2 +
  // 1) * 64 = 192 above resolution 0.
  int64_t startX = (FloorDiv(res.x0, Pow2(res.ppx)) + px) * Pow2(pex);
  int64_t startY = (FloorDiv(res.y0, Pow2(res.ppy)) + py) * Pow2(pey);
  for (int32_t b = 0; b < res.bandCount; ++b) {
    const Band& band = res.bands[size_t(b)];
    PrecinctBand& pb = p.bands[size_t(b)];
    int64_t x0 = std::max(startX, band.x0), x1 = std::min(startX + Pow2(pex), band.x1);
    int64_t y0 = std::max(startY, band.y0), y1 = std::min(startY + Pow2(pey), band.y1);
    // A precinct can miss a band altogether; that band then keeps zero blocks and empty trees.
    if (x1 <= x0 || y1 <= y0) continue;
    // Blocks are also anchored at 0: x from 50 to 200 with xcb = 6 makes four, the outer ones
    // clipped to 50..64 and 192..200.
    int64_t cbx0 = FloorDiv(x0, Pow2(res.xcb)), cbx1 = CeilDiv(x1, Pow2(res.xcb));
    int64_t cby0 = FloorDiv(y0, Pow2(res.ycb)), cby1 = CeilDiv(y1, Pow2(res.ycb));
    pb.blocksWide = int32_t(cbx1 - cbx0);
    pb.blocksHigh = int32_t(cby1 - cby0);
    pb.inclusion.Build(pb.blocksWide, pb.blocksHigh);
    pb.zeroPlanes.Build(pb.blocksWide, pb.blocksHigh);
    pb.blocks.resize(size_t(pb.blocksWide) * size_t(pb.blocksHigh));
    for (int32_t j = 0; j < pb.blocksHigh; ++j) {
      for (int32_t i = 0; i < pb.blocksWide; ++i) {
        CodeBlock& cb = pb.blocks[size_t(j) * size_t(pb.blocksWide) + size_t(i)];
        cb.x0 = int32_t(std::max((cbx0 + i) * Pow2(res.xcb), x0));
        cb.x1 = int32_t(std::min((cbx0 + i + 1) * Pow2(res.xcb), x1));
        cb.y0 = int32_t(std::max((cby0 + j) * Pow2(res.ycb), y0));
        cb.y1 = int32_t(std::min((cby0 + j + 1) * Pow2(res.ycb), y1));
      }
    }
  }
  return p;
}

void TagTree::Build(int32_t width, int32_t height) {
  nodes.clear();
  std::vector<std::pair<int32_t, int32_t>> levels;
  int32_t w = width, h = height;
  size_t total = 0;
  // Sizes are halved rounding up until one root remains: 5 x 3 gives 3 x 2, 2 x 1 and 1 x 1, 24
  // nodes in all.
  for (;;) {
    levels.push_back({w, h});
    total += size_t(w) * size_t(h);
    if (w <= 1 && h <= 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  nodes.resize(total);
  size_t start = 0;
  for (size_t l = 0; l < levels.size(); ++l) {
    auto [lw, lh] = levels[l];
    size_t next = start + size_t(lw) * size_t(lh);
    for (int32_t y = 0; y < lh; ++y) {
      for (int32_t x = 0; x < lw; ++x) {
        Node& n = nodes[start + size_t(y) * size_t(lw) + size_t(x)];
        n.value = INT32_MAX;
        n.low = 0;
        if (l + 1 < levels.size()) {
          int32_t pw = levels[l + 1].first;
          // Up to four neighbours share a parent in the next level: leaf (4, 2) of a 5 x 3 tree
          // points to 15 + 1 * 3 + 2 = 20.
          n.parent = int32_t(next + size_t(y / 2) * size_t(pw) + size_t(x / 2));
        } else {
          n.parent = -1;
        }
      }
    }
    start = next;
  }
}

}  // namespace jpeg2000
