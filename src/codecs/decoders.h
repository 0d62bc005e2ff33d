#pragma once
// The four decoders of encapsulated pixel data. Each takes one frame's whole compressed stream and
// fills `out` with rows x columns x samplesPerPixel samples of (bitsAllocated / 8) bytes each:
// rows top to bottom, samples of a pixel adjacent in component order, least significant byte
// first. The status names why a stream was refused; on anything but `ok` the content of `out` is
// unspecified.
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"

// PS3.5 Annex G.
DecodeStatus DecodeRleLossless(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out);

// ITU-T T.81 lossless process 14 (SOF3).
DecodeStatus DecodeLosslessJpeg(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out);

// ISO/IEC 14495-1 (JPEG-LS), lossless and near-lossless.
DecodeStatus DecodeJpegLs(std::span<const uint8_t> stream, const FrameGeometry& geometry, ByteBuffer& out);

// ISO/IEC 15444-1 (JPEG 2000 Part 1), codestream or JP2 file.
bool DecodeJpeg2000(const uint8_t* stream, uint64_t length, int32_t bitsAllocated, int32_t rows, int32_t columns,
                    int32_t samplesPerPixel, ByteBuffer& out);
