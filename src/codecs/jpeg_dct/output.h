#pragma once
// The decoded frame's last step: each component brought to the full frame and the samples written
// pixel-interleaved.
#include <cstdint>

#include "base/byte_buffer.h"
#include "codecs/jpeg_dct/scan_decoder.h"

namespace jpegdct {

// Writes rows `first` to `end` of `frame` (its first `columns` x `lines` pixels) into `out`, sized for
// the whole frame by SizeFrameOutput, each sample `bytesPerSample` bytes
// least significant first (1 keeps the low byte, 4 adds two zero bytes). A component at half the
// horizontal (and vertical) resolution is interpolated as the IJG library's "fancy" upsampling does:
// 3/4 of the nearer sample and 1/4 of the farther one, the edges repeated. Other ratios repeat samples.
void WriteFrameRows(const FrameState& frame, int32_t bytesPerSample, int32_t first, int32_t end, ByteBuffer& out);

// The vector forms WriteFrameRows takes: every one the build and the processor have (the default),
// only those every processor the build runs on has (SSE2 on x86), or none; each writes the same
// bytes, which the tests compare. Not for use while another thread writes rows.
enum class OutputForms { best, baseline, scalar };
void SetOutputForms(OutputForms forms);

// Sizes `out` for the whole frame.
void SizeFrameOutput(const FrameState& frame, int32_t bytesPerSample, ByteBuffer& out);

// The rows a streamed frame can write once MCU row `mcuRow` is decoded.
int32_t RowsReadyAfter(const FrameState& frame, int32_t mcuRow);

}  // namespace jpegdct
