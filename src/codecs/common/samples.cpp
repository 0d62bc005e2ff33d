#include "codecs/common/samples.h"

namespace {

// Without a shift (JPEG-LS, lossless JPEG without point transform) the loops copy the samples as
// they are, which the compiler vectorises best.
template <bool Shifted>
void Widen(const uint16_t* src, size_t n, int32_t shift, int32_t bytesPerSample, uint8_t* dst) {
  const auto value = [shift, src](size_t i) { return Shifted ? uint16_t(src[i] << shift) : src[i]; };
  if (bytesPerSample == 1) {
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(value(i));
  } else if (bytesPerSample == 2) {
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = value(i);
      dst[2 * i] = uint8_t(v);
      dst[2 * i + 1] = uint8_t(v >> 8);
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = value(i);
      dst[4 * i] = uint8_t(v);
      dst[4 * i + 1] = uint8_t(v >> 8);
      dst[4 * i + 2] = 0;
      dst[4 * i + 3] = 0;
    }
  }
}

}  // namespace

void WidenSamples(std::span<const uint16_t> samples, int32_t shift, int32_t bytesPerSample, ByteBuffer& out) {
  out.resize(samples.size() * size_t(bytesPerSample));
  if (shift == 0) {
    Widen<false>(samples.data(), samples.size(), 0, bytesPerSample, out.data());
  } else {
    Widen<true>(samples.data(), samples.size(), shift, bytesPerSample, out.data());
  }
}
