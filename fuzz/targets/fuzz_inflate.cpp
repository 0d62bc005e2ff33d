// Raw deflate: any input decodes or fails, never past the input.
#include <cstdint>

#include "dicom/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteBuffer out;
  try {
    InflateRaw(std::span(data, size), out);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
