#pragma once
// The decoders of encapsulated pixel data. Each takes one frame's whole compressed stream and
// fills `out` with rows x columns x samplesPerPixel samples of (bitsAllocated / 8) bytes each:
// rows top to bottom, samples of a pixel adjacent in component order, least significant byte
// first. The status names why a stream was refused; on anything but `ok` the content of `out` is
// unspecified. The decoders in libraries of their own (codecs/lossless_jpeg, codecs/jpeg_ls,
// codecs/jpeg2000, codecs/jpeg_dct) declare their entry points in their own headers, which include only codecs/common/
// below them; this header gathers them for the dispatch.
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"
#include "codecs/jpeg2000/decode_jpeg2000.h"
#include "codecs/jpeg_dct/decode_jpeg_dct.h"
#include "codecs/jpeg_ls/decode_jpeg_ls.h"
#include "codecs/lossless_jpeg/decode_lossless_jpeg.h"

// PS3.5 Annex G.
DecodeStatus DecodeRleLossless(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out);
