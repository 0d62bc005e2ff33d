#pragma once
// Decoder fuzzing: the frame geometry comes from the first six input bytes, the stream is the rest.
#include <cstddef>
#include <cstdint>

struct FuzzGeometry {
  int32_t rows, columns, samplesPerPixel, bitsAllocated;
  const uint8_t* stream;
  size_t length;
};

// Rows and columns up to 1024 keep a frame within the fuzzer's memory limit.
inline bool TakeGeometry(const uint8_t* data, size_t size, FuzzGeometry& g) {
  if (size < 6) return false;
  g.rows = 1 + ((data[0] | data[1] << 8) % 1024);
  g.columns = 1 + ((data[2] | data[3] << 8) % 1024);
  g.samplesPerPixel = 1 + data[4] % 4;
  g.bitsAllocated = 8 << (data[5] % 3);
  g.stream = data + 6;
  g.length = size - 6;
  return true;
}
