// ISO/IEC 15444-1 Annexes E, F and G: dequantisation, the inverse wavelet transforms, the inverse component
// transforms and the DC level shift; then the decoded frame buffer.
#include <algorithm>
#include <cmath>

#include "codecs/jpeg2000/jpeg2000_internal.h"

namespace {

// F.3.8.2 lifting constants and the scaling K, 1/K of the 9-7 filter (Table F.4).
constexpr float kAlpha = -1.5861343f;
constexpr float kBeta = -0.052980117f;
constexpr float kGamma = 0.8829111f;
constexpr float kDelta = 0.44350687f;
constexpr float kLowScale = 1.2301741f;
constexpr float kHighScale = 0.8128931f;

// F.3.7 with the periodic symmetric extension of F.3.7 (the edge sample is not repeated). Position i has
// absolute parity (a + i) & 1; even positions are low-pass.
void Synthesize53(float* x, int64_t n, int32_t a) {
  if (n == 1) {
    if (a & 1) x[0] *= 0.5f;
    return;
  }
  auto left = [&](int64_t i) { return i == 0 ? x[1] : x[i - 1]; };
  auto right = [&](int64_t i) { return i == n - 1 ? x[n - 2] : x[i + 1]; };
  for (int64_t i = (a & 1); i < n; i += 2) x[i] -= std::floor((left(i) + right(i) + 2.0f) * 0.25f);
  for (int64_t i = 1 - (a & 1); i < n; i += 2) x[i] += std::floor((left(i) + right(i)) * 0.5f);
}

void Synthesize97(float* x, int64_t n, int32_t a) {
  if (n == 1) {
    if (a & 1) x[0] *= 0.5f;
    return;
  }
  int64_t even = a & 1, odd = 1 - (a & 1);
  for (int64_t i = even; i < n; i += 2) x[i] *= kLowScale;
  for (int64_t i = odd; i < n; i += 2) x[i] *= kHighScale;
  auto lift = [&](int64_t start, float coefficient) {
    for (int64_t i = start; i < n; i += 2) {
      float l = i == 0 ? x[1] : x[i - 1];
      float r = i == n - 1 ? x[n - 2] : x[i + 1];
      x[i] -= coefficient * (l + r);
    }
  };
  lift(even, kDelta);
  lift(odd, kGamma);
  lift(even, kBeta);
  lift(odd, kAlpha);
}

// The vertical synthesis of F.3.5 applied to whole rows at once: the same lifting steps as the one-dimensional
// synthesis, with each row of the column signal updated from the rows above and below it. Samples of a row lie
// `stride` floats apart.
struct RowSignal {
  float* base;
  int64_t rows;
  int64_t pitch;
  int64_t count;
  int64_t stride;
  float* Row(int64_t i) const { return base + i * pitch; }
  float* Above(int64_t i) const { return Row(i == 0 ? 1 : i - 1); }
  float* Below(int64_t i) const { return Row(i == rows - 1 ? rows - 2 : i + 1); }
};

template <typename Step>
void ForRows(const RowSignal& s, int64_t start, Step step) {
  for (int64_t i = start; i < s.rows; i += 2) {
    float* x = s.Row(i);
    const float* u = s.Above(i);
    const float* d = s.Below(i);
    if (s.stride == 1) {
      for (int64_t j = 0; j < s.count; ++j) x[j] = step(x[j], u[j], d[j]);
    } else {
      for (int64_t j = 0; j < s.count * s.stride; j += s.stride) x[j] = step(x[j], u[j], d[j]);
    }
  }
}

template <typename Scale>
void ScaleRows(const RowSignal& s, int64_t start, Scale scale) {
  for (int64_t i = start; i < s.rows; i += 2) {
    float* x = s.Row(i);
    for (int64_t j = 0; j < s.count * s.stride; j += s.stride) x[j] = scale(x[j]);
  }
}

void SynthesizeRows(const RowSignal& s, int32_t a, bool reversible) {
  int64_t even = a & 1, odd = 1 - (a & 1);
  if (s.rows == 1) {
    if (a & 1) ScaleRows(s, 0, [](float v) { return v * 0.5f; });
    return;
  }
  if (reversible) {
    ForRows(s, even, [](float x, float l, float r) { return x - std::floor((l + r + 2.0f) * 0.25f); });
    ForRows(s, odd, [](float x, float l, float r) { return x + std::floor((l + r) * 0.5f); });
    return;
  }
  ScaleRows(s, even, [](float v) { return v * kLowScale; });
  ScaleRows(s, odd, [](float v) { return v * kHighScale; });
  ForRows(s, even, [](float x, float l, float r) { return x - kDelta * (l + r); });
  ForRows(s, odd, [](float x, float l, float r) { return x - kGamma * (l + r); });
  ForRows(s, even, [](float x, float l, float r) { return x - kBeta * (l + r); });
  ForRows(s, odd, [](float x, float l, float r) { return x - kAlpha * (l + r); });
}

void InverseWavelet(J2kTileComponent& tc) {
  int64_t width = tc.x1 - tc.x0;
  float* plane = tc.plane.data();
  std::vector<float> line;
  for (int32_t r = 1; r <= tc.levels; ++r) {
    const J2kResolution& res = tc.resolutions[size_t(r)];
    int64_t n = res.x1 - res.x0, m = res.y1 - res.y0;
    if (n <= 0 || m <= 0) continue;
    // Resolution r's sample (X, Y) sits at tile position (X, Y) << (NL - r), so each level works in place.
    int64_t step = J2kPow2(tc.levels - r);
    int64_t ox = res.x0 * step - tc.x0, oy = res.y0 * step - tc.y0;
    line.resize(size_t(n));
    for (int64_t j = 0; j < m; ++j) {
      float* row = plane + (oy + j * step) * width + ox;
      float* x = row;
      if (step != 1) {
        for (int64_t i = 0; i < n; ++i) line[size_t(i)] = row[i * step];
        x = line.data();
      }
      if (tc.reversible) {
        Synthesize53(x, n, int32_t(res.x0 & 1));
      } else {
        Synthesize97(x, n, int32_t(res.x0 & 1));
      }
      if (step != 1) {
        for (int64_t i = 0; i < n; ++i) row[i * step] = line[size_t(i)];
      }
    }
    RowSignal rows{plane + oy * width + ox, m, step * width, n, step};
    SynthesizeRows(rows, int32_t(res.y0 & 1), tc.reversible);
  }
}

// Nearest integer with ties to even; not finite or outside 32 bits gives 0.
int64_t RoundSample(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return int64_t(std::nearbyint(v));
}

}  // namespace

void ReconstructJ2kTileComponent(J2kTileComponent& tc, J2kBlockState& state) {
  int64_t width = tc.x1 - tc.x0, height = tc.y1 - tc.y0;
  tc.plane.assign(size_t(width * height), 0.0f);
  std::vector<int32_t> values;
  for (J2kResolution& res : tc.resolutions) {
    for (auto& [k, precinct] : res.precincts) {
      for (int32_t b = 0; b < res.bandCount; ++b) {
        const J2kBand& band = res.bands[size_t(b)];
        // Band sample u sits at tile position (u << shift) + xob << (shift - 1), F.3.3 interleaving.
        int64_t stepX = J2kPow2(band.shift);
        int64_t offX = band.shift > 0 ? band.xob * J2kPow2(band.shift - 1) : 0;
        int64_t offY = band.shift > 0 ? band.yob * J2kPow2(band.shift - 1) : 0;
        for (const J2kCodeBlock& cb : precinct.bands[size_t(b)].blocks) {
          if (!cb.included || cb.numBps <= 0 || cb.x1 <= cb.x0 || cb.y1 <= cb.y0) continue;
          if (!DecodeJ2kCodeBlock(state, cb, band.orientation, tc.blockStyle, values)) continue;
          int32_t w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
          float half = 0.5f * band.stepSize;
          for (int32_t v = 0; v < h; ++v) {
            int64_t y = (int64_t(cb.y0) + v) * stepX + offY - tc.y0;
            float* row = tc.plane.data() + y * width;
            const int32_t* src = values.data() + size_t(v) * size_t(w);
            for (int32_t u = 0; u < w; ++u) {
              int64_t x = (int64_t(cb.x0) + u) * stepX + offX - tc.x0;
              // The decoded values carry one fractional bit.
              row[x] = tc.reversible ? float(src[u] / 2) : float(src[u]) * half;
            }
          }
        }
      }
    }
  }
  InverseWavelet(tc);
}

void StoreJ2kTile(J2kImage& image, const J2kTile& tile, std::vector<J2kTileComponent>& tcs) {
  size_t count = tcs[0].plane.size();
  if (tile.mct && image.csiz >= 3) {
    float* c0 = tcs[0].plane.data();
    float* c1 = tcs[1].plane.data();
    float* c2 = tcs[2].plane.data();
    if (tile.StyleOf(0).transformation == 1) {
      // G.2: reversible component transform.
      for (size_t i = 0; i < count; ++i) {
        float g = c0[i] - std::floor((c1[i] + c2[i]) * 0.25f);
        float r = c2[i] + g, b = c1[i] + g;
        c0[i] = r;
        c1[i] = g;
        c2[i] = b;
      }
    } else {
      // G.3: irreversible component transform.
      for (size_t i = 0; i < count; ++i) {
        float y = c0[i], cb = c1[i], cr = c2[i];
        c0[i] = y + 1.402f * cr;
        c1[i] = y - 0.34413f * cb - 0.71414f * cr;
        c2[i] = y + 1.772f * cb;
      }
    }
  }
  for (int32_t c = 0; c < image.csiz; ++c) {
    const J2kTileComponent& tc = tcs[size_t(c)];
    const J2kComponentInfo& info = image.components[c];
    int64_t shift = info.isSigned ? 0 : int64_t(1) << (info.precision - 1);
    int64_t low = info.isSigned ? -(int64_t(1) << (info.precision - 1)) : 0;
    int64_t high = info.isSigned ? (int64_t(1) << (info.precision - 1)) - 1 : (int64_t(1) << info.precision) - 1;
    int64_t width = tc.x1 - tc.x0;
    for (int64_t y = tc.y0; y < tc.y1; ++y) {
      const float* src = tc.plane.data() + (y - tc.y0) * width;
      int32_t* dst = image.planes[c].data() + (y - image.yosiz) * image.width + (tc.x0 - image.xosiz);
      for (int64_t x = 0; x < width; ++x) dst[x] = int32_t(std::clamp(RoundSample(src[x]) + shift, low, high));
    }
  }
}

bool WriteJ2kOutput(const J2kImage& image, int32_t bitsAllocated, ByteBuffer& out) {
  int64_t bytes = bitsAllocated / 8;
  if (bytes <= 0) return false;
  uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
  uint64_t total = pixels * uint64_t(image.csiz) * uint64_t(bytes);
  if (total > SIZE_MAX) return false;
  out.assign(size_t(total), 0);
  size_t stride = size_t(image.csiz) * size_t(bytes);
  for (int32_t c = 0; c < image.csiz; ++c) {
    const int32_t* src = image.planes[c].data();
    uint8_t* dst = out.data() + size_t(c) * size_t(bytes);
    for (uint64_t i = 0; i < pixels; ++i, dst += stride) {
      uint32_t s = uint32_t(src[i]);
      dst[0] = uint8_t(s);
      if (bytes >= 2) dst[1] = uint8_t(s >> 8);
    }
  }
  return true;
}
