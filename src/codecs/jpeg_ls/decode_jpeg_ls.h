#pragma once
// The JPEG-LS library's entry point, for the dispatch (see codecs/decoders.h for what every decoder
// delivers).
#include <cstdint>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"

// ISO/IEC 14495-1 (JPEG-LS), lossless and near-lossless.
bool DecodeJpegLs(const uint8_t* stream, uint64_t length, int32_t bitsAllocated, int32_t rows, int32_t columns,
                  int32_t samplesPerPixel, ByteBuffer& out);
