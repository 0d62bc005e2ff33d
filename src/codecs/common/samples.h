#pragma once
// The decoders' common last step: working samples of up to 16 bits widened to the frame's sample
// width, least significant byte first.
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"

// Writes every sample shifted left by `shift` within 16 bits (an undone point transform) as
// `bytesPerSample` bytes (1, 2 or 4; 1 keeps the low byte, 4 adds two zero bytes). `out` is resized.
void WidenSamples(std::span<const uint16_t> samples, int32_t shift, int32_t bytesPerSample, ByteBuffer& out);
