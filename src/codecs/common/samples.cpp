#include "codecs/common/samples.h"

void WidenSamples(std::span<const uint16_t> samples, int32_t shift, int32_t bytesPerSample, ByteBuffer& out) {
  const size_t n = samples.size();
  out.resize(n * size_t(bytesPerSample));
  uint8_t* dst = out.data();
  const uint16_t* src = samples.data();
  if (bytesPerSample == 1) {
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i] << shift);
  } else if (bytesPerSample == 2) {
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = uint16_t(src[i] << shift);
      dst[2 * i] = uint8_t(v);
      dst[2 * i + 1] = uint8_t(v >> 8);
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = uint16_t(src[i] << shift);
      dst[4 * i] = uint8_t(v);
      dst[4 * i + 1] = uint8_t(v >> 8);
      dst[4 * i + 2] = 0;
      dst[4 * i + 3] = 0;
    }
  }
}
