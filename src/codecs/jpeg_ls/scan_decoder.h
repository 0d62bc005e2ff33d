#pragma once
// Decoding of one JPEG-LS scan's entropy-coded data into the working image (ISO/IEC 14495-1 Annex A).
#include <cstdint>

#include "codecs/jpeg_ls/bit_reader.h"
#include "codecs/jpeg_ls/context_model.h"

namespace jpegls {

struct ScanLayout {
  int32_t columns = 0;
  int32_t lines = 0;
  int32_t frameComponents = 0;  // samples per pixel of the working image
  int32_t interleave = 0;       // ILV: 0 none, 1 line, 2 sample
  int32_t firstComponent = 0;   // the component of a non-interleaved scan
};

// Decodes every line of the scan. The working image holds lines x columns x frameComponents samples,
// pixel-interleaved. Damaged or missing entropy data decodes from zero bits; the result is always
// within the image.
void DecodeScan(BitReader& reader, const ScanParameters& parameters, const ScanLayout& layout, uint16_t* image);

}  // namespace jpegls
