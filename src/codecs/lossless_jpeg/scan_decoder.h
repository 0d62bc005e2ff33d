#pragma once
// Decoding of the one scan of a lossless JPEG frame into the working image (ITU-T T.81 Annex H).
#include <cstdint>

#include "codecs/common/decode_status.h"
#include "codecs/lossless_jpeg/bit_reader.h"
#include "codecs/lossless_jpeg/huffman.h"

namespace losslessjpeg {

constexpr int kMaxComponents = 4;

struct ScanLayout {
  int32_t columns = 0;
  int32_t lines = 0;
  int32_t components = 0;  // samples per pixel of the working image, all in the scan
  int32_t precision = 0;
  int32_t selection = 0;  // predictor 0 to 7
  int32_t pointTransform = 0;
  uint32_t restartInterval = 0;  // in pixels, 0 for none
  const HuffmanTable* tables[kMaxComponents] = {};
};

// Decodes every pixel of the scan into `image` (lines x columns x components samples,
// pixel-interleaved, reduced by the point transform). Missing entropy data decodes from zero bits;
// huffmanCodeInvalid or differenceCategoryInvalid when the bits cannot be decoded.
DecodeStatus DecodeScan(BitReader& reader, const ScanLayout& layout, uint16_t* image);

}  // namespace losslessjpeg
