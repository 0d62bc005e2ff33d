// Raw deflate: any input decodes, fails or stops at its output budget, never past the input.
#include <cstdint>

#include "dicom/inflate.h"

// The open inflates a deflated data set up to its own budget through this same path; a smaller budget
// here still reaches every block type and the budget's edge, and keeps each unit fast: a 256 KiB input
// can claim over 250 MiB of output (deflate's 1032:1), which alone took seconds per unit.
constexpr size_t kFuzzOutputBudget = size_t(4) << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteBuffer out;
  try {
    InflateRaw(std::span(data, size), out, kFuzzOutputBudget);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
