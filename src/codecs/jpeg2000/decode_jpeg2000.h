#pragma once
// The JPEG 2000 library's entry point, for the dispatch (see codecs/decoders.h for what every decoder
// delivers).
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"

// ISO/IEC 15444-1 (JPEG 2000 Part 1), codestream or JP2 file. Answers the first reason the stream or the
// geometry is refused.
// `declared`, when given, receives the first component's precision and signedness from the SIZ marker.
DecodeStatus DecodeJpeg2000(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out,
                            StreamSamples* declared = nullptr);
