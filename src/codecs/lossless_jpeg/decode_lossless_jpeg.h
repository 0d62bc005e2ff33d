#pragma once
// The lossless JPEG library's entry point, for the dispatch (see codecs/decoders.h for what every
// decoder delivers).
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"

// ITU-T T.81 lossless process 14 (SOF3).
DecodeStatus DecodeLosslessJpeg(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out);
