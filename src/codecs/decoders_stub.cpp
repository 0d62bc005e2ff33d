#include "codecs/decoders.h"

// Placeholders until PS3.5 Annex G RLE and the T.81 lossless decoder land.
bool DecodeRleLossless(const uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, ByteBuffer&) { return false; }
bool DecodeLosslessJpeg(const uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, ByteBuffer&) { return false; }
