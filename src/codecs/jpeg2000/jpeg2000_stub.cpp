#include "codecs/decoders.h"

// Placeholder until the ISO/IEC 15444-1 decoder lands.
bool DecodeJpeg2000(const uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, ByteBuffer&) { return false; }
