#include "dicom/inflate.h"

// Placeholder until the RFC 1951 decoder lands: yields no bytes.
bool InflateRaw(const uint8_t*, size_t, ByteBuffer&) { return false; }
