#pragma once
// The JPEG DCT library's entry point, for the dispatch (see codecs/decoders.h for what every decoder
// delivers).
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"
#include "codecs/common/stream_colour.h"

// ITU-T T.81 DCT-based processes with Huffman coding: baseline (SOF0), extended sequential (SOF1, 8
// and 12 bits) and progressive (SOF2). Each component is upsampled to the whole frame and delivered
// as coded (Y, Cb, Cr when the stream holds YCbCr): the inverse DCT and the upsampling are those of
// the IJG library's defaults ("islow", fancy 2:1 upsampling). `colour`, when given, receives what the
// stream's markers say its components are.
DecodeStatus DecodeJpegDct(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out,
                           StreamColour* colour = nullptr);
