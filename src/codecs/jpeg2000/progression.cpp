// ISO/IEC 15444-1 B.12: packet sequences of the five progression orders.
#include "codecs/jpeg2000/progression.h"

#include <algorithm>

#include "codecs/jpeg2000/reference_grid.h"

namespace jpeg2000 {
namespace {

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Whether row y of the tile holds precinct tops of component `tc` at resolution r (B.12.1.3).
bool PrecinctRow(const TileComponent& tc, int32_t r, int64_t y) {
  if (r > tc.levels) return false;
  const Resolution& res = tc.resolutions[size_t(r)];
  if (res.precinctsWide == 0 || res.precinctsHigh == 0) return false;
  return FloorMod(y, Pow2(res.ppy + tc.levels - r)) == 0 || (y == tc.y0 && FloorMod(res.y0, Pow2(res.ppy)) != 0);
}

// Whether position (x, y) of the tile starts a precinct of component c at resolution r (B.12.1.3 to B.12.1.5),
// and which one.
bool PrecinctAt(const TileComponent& tc, int32_t r, int64_t x, int64_t y, int64_t& k) {
  if (r > tc.levels) return false;
  const Resolution& res = tc.resolutions[size_t(r)];
  if (res.precinctsWide == 0 || res.precinctsHigh == 0) return false;
  int32_t n = tc.levels - r;
  bool atX = FloorMod(x, Pow2(res.ppx + n)) == 0 || (x == tc.x0 && FloorMod(res.x0, Pow2(res.ppx)) != 0);
  if (!atX || !PrecinctRow(tc, r, y)) return false;
  int64_t px = FloorDiv(CeilDiv(x, Pow2(n)), Pow2(res.ppx)) - FloorDiv(res.x0, Pow2(res.ppx));
  int64_t py = FloorDiv(CeilDiv(y, Pow2(n)), Pow2(res.ppy)) - FloorDiv(res.y0, Pow2(res.ppy));
  if (px < 0 || py < 0 || px >= res.precinctsWide || py >= res.precinctsHigh) return false;
  k = px + py * res.precinctsWide;
  return true;
}

}  // namespace

void BuildPacketList(const Tile& tile, const std::vector<TileComponent>& tcs, std::vector<PacketEntry>& list) {
  size_t limit = tile.data.size();
  if (limit == 0 || tile.layers == 0) return;
  int32_t layers = tile.layers;
  int32_t components = int32_t(tcs.size());
  int32_t maxLevels = 0;
  for (const auto& tc : tcs) maxLevels = std::max(maxLevels, tc.levels);
  auto full = [&] { return list.size() >= limit; };
  auto precinctCount = [&](int32_t c, int32_t r) -> int64_t {
    if (r > tcs[size_t(c)].levels) return 0;
    const Resolution& res = tcs[size_t(c)].resolutions[size_t(r)];
    return res.precinctsWide * res.precinctsHigh;
  };
  int32_t order = tile.progressionOrder;
  if (order == 0 || order == 1) {
    int32_t outer = order == 0 ? layers : maxLevels + 1;
    int32_t inner = order == 0 ? maxLevels + 1 : layers;
    for (int32_t a = 0; a < outer; ++a) {
      for (int32_t b = 0; b < inner; ++b) {
        int32_t l = order == 0 ? a : b, r = order == 0 ? b : a;
        for (int32_t c = 0; c < components; ++c) {
          int64_t count = precinctCount(c, r);
          for (int64_t k = 0; k < count; ++k) {
            if (full()) return;
            list.push_back({l, r, c, k});
          }
        }
      }
    }
    return;
  }
  // The position-driven orders step through the tile at the smallest precinct step of all components and
  // resolutions.
  int64_t stepY = Pow2(30);
  for (const auto& tc : tcs) {
    for (int32_t r = 0; r <= tc.levels; ++r) {
      stepY = std::min(stepY, Pow2(std::min(30, tc.resolutions[size_t(r)].ppy + tc.levels - r)));
    }
  }
  const TileComponent& first = tcs[0];
  auto next = [](int64_t v, int64_t step) { return (FloorDiv(v, step) + 1) * step; };
  auto addLayers = [&](int32_t r, int32_t c, int64_t k) {
    for (int32_t l = 0; l < layers; ++l) {
      if (full()) return;
      list.push_back({l, r, c, k});
    }
  };
  // Within a row only the components and resolutions with precinct tops on it can start packets, so x moves
  // at their smallest step: every position visited then lists a packet, and the loops stay bounded by the list.
  auto rowStep = [&](int64_t y, int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
    int64_t step = 0;
    for (int32_t c = c0; c < c1; ++c) {
      const TileComponent& tc = tcs[size_t(c)];
      for (int32_t r = r0; r <= std::min(r1, tc.levels); ++r) {
        if (!PrecinctRow(tc, r, y)) continue;
        int64_t s = Pow2(std::min(30, tc.resolutions[size_t(r)].ppx + tc.levels - r));
        step = step == 0 ? s : std::min(step, s);
      }
    }
    return step;
  };
  int64_t k = 0;
  if (order == 2) {  // RPCL
    for (int32_t r = 0; r <= maxLevels; ++r) {
      for (int64_t y = first.y0; y < first.y1; y = next(y, stepY)) {
        int64_t rowX = rowStep(y, 0, components, r, r);
        if (rowX == 0) continue;
        for (int64_t x = first.x0; x < first.x1; x = next(x, rowX)) {
          for (int32_t c = 0; c < components; ++c) {
            if (PrecinctAt(tcs[size_t(c)], r, x, y, k)) addLayers(r, c, k);
            if (full()) return;
          }
        }
      }
    }
  } else if (order == 3) {  // PCRL
    for (int64_t y = first.y0; y < first.y1; y = next(y, stepY)) {
      int64_t rowX = rowStep(y, 0, components, 0, maxLevels);
      if (rowX == 0) continue;
      for (int64_t x = first.x0; x < first.x1; x = next(x, rowX)) {
        for (int32_t c = 0; c < components; ++c) {
          for (int32_t r = 0; r <= tcs[size_t(c)].levels; ++r) {
            if (PrecinctAt(tcs[size_t(c)], r, x, y, k)) addLayers(r, c, k);
            if (full()) return;
          }
        }
      }
    }
  } else {  // CPRL, and any value not defined by Table A.16
    for (int32_t c = 0; c < components; ++c) {
      for (int64_t y = first.y0; y < first.y1; y = next(y, stepY)) {
        int64_t rowX = rowStep(y, c, c + 1, 0, maxLevels);
        if (rowX == 0) continue;
        for (int64_t x = first.x0; x < first.x1; x = next(x, rowX)) {
          for (int32_t r = 0; r <= tcs[size_t(c)].levels; ++r) {
            if (PrecinctAt(tcs[size_t(c)], r, x, y, k)) addLayers(r, c, k);
            if (full()) return;
          }
        }
      }
    }
  }
}

}  // namespace jpeg2000
