#pragma once
// The decoded frame's last step: each component brought to the full frame and the samples written
// pixel-interleaved.
#include <cstdint>

#include "base/byte_buffer.h"
#include "codecs/jpeg_dct/scan_decoder.h"

namespace jpegdct {

// Writes `frame` (its first `columns` x `lines` pixels) to `out`, each sample `bytesPerSample` bytes
// least significant first (1 keeps the low byte, 4 adds two zero bytes). A component at half the
// horizontal (and vertical) resolution is interpolated as the IJG library's "fancy" upsampling does:
// 3/4 of the nearer sample and 1/4 of the farther one, the edges repeated. Other ratios repeat samples.
void WriteFrame(const FrameState& frame, int32_t bytesPerSample, ByteBuffer& out);

}  // namespace jpegdct
