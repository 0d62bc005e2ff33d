#pragma once
// The JPEG-LS library's entry point, for the dispatch (see codecs/decoders.h for what every decoder
// delivers).
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"

// ISO/IEC 14495-1 (JPEG-LS), lossless and near-lossless.
DecodeStatus DecodeJpegLs(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out);
