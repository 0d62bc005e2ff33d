#pragma once
// The four decoders of encapsulated pixel data. Each takes one frame's whole compressed stream and
// fills `out` with rows x columns x samplesPerPixel samples of (bitsAllocated / 8) bytes each:
// rows top to bottom, samples of a pixel adjacent in component order, least significant byte
// first. True on success; on false the content of `out` is unspecified. The decoders in libraries of
// their own (codecs/jpeg_ls, codecs/jpeg2000) declare their entry points in their own headers, which
// include only codecs/common/ below them; this header gathers them for the dispatch.
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"
#include "codecs/jpeg2000/decode_jpeg2000.h"
#include "codecs/jpeg_ls/decode_jpeg_ls.h"

// PS3.5 Annex G. Takes the sample width in bytes; its arguments come in their own order.
bool DecodeRleLossless(const uint8_t* stream, uint64_t length, int32_t rows, int32_t columns, int32_t samplesPerPixel,
                       int32_t bytesPerSample, ByteBuffer& out);

// ITU-T T.81 lossless process 14 (SOF3).
bool DecodeLosslessJpeg(const uint8_t* stream, uint64_t length, int32_t bitsAllocated, int32_t rows, int32_t columns,
                        int32_t samplesPerPixel, ByteBuffer& out);
