#pragma once
// HT block decoder fuzzing: the code-block's geometry and passes in the first nine input bytes, then its
// cleanup segment and its refinement segment.
#include <cstddef>
#include <cstdint>
#include <span>

struct HtBlockInput {
  int32_t width, height;  // 1 to 1024, at most 4096 samples (ISO/IEC 15444-1 A.6.1)
  int32_t magnitudeBitPlanes;
  int32_t bitPlane;
  int32_t refinementPasses;
  bool verticallyCausal;
  std::span<const uint8_t> cleanup, refinement;
};

constexpr size_t kHtBlockHeader = 9;

// Bytes 0-1 width - 1, 2-3 height - 1 (little-endian), 4 the band's bit-planes, 5 the cleanup's bit-plane
// (signed), 6 refinement passes in bits 0-1 and vertically causal in bit 7, 7-8 the cleanup segment's length.
inline bool TakeHtBlockInput(const uint8_t* data, size_t size, HtBlockInput& in) {
  if (size < kHtBlockHeader) return false;
  in.width = 1 + ((data[0] | data[1] << 8) % 1024);
  in.height = 1 + ((data[2] | data[3] << 8) % 1024);
  if (in.width * in.height > 4096) return false;
  in.magnitudeBitPlanes = data[4] % 40;
  in.bitPlane = int8_t(data[5]);
  in.refinementPasses = data[6] & 3;
  in.verticallyCausal = (data[6] & 0x80) != 0;
  const size_t rest = size - kHtBlockHeader;
  size_t cleanup = size_t(data[7] | data[8] << 8);
  if (cleanup > rest) cleanup = rest;
  in.cleanup = {data + kHtBlockHeader, cleanup};
  in.refinement = {data + kHtBlockHeader + cleanup, rest - cleanup};
  return true;
}
