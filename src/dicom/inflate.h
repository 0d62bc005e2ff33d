#pragma once
// RFC 1951 raw deflate, for the Deflated Explicit VR Little Endian transfer syntax.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"

// Appends the decoded bytes to `out`; true when the final block was decoded completely. On
// failure `out` keeps every byte decoded before it.
bool InflateRaw(std::span<const uint8_t> input, ByteBuffer& out);

enum class InflateStatus { complete, damaged, budgetReached };

// The same with the output limited to `maxOutput` bytes: budgetReached when the stream holds
// more (`out` then holds exactly the first `maxOutput` bytes); damaged when it fails before its
// final block ends.
// Why a damaged stream stopped: its input ended before the final block did, or it holds data no
// decoder can take (a code that matches nothing, a distance before the start of the output, a
// reserved block type or symbol, a bad code length sequence).
enum class InflateDamage { none, inputEnded, invalidData };
InflateStatus InflateRaw(std::span<const uint8_t> input, ByteBuffer& out, size_t maxOutput,
                         InflateDamage* damage = nullptr);
