#include "codecs/decoders.h"

// Placeholder until the ISO/IEC 14495-1 decoder lands.
bool DecodeJpegLs(const uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, ByteBuffer&) { return false; }
