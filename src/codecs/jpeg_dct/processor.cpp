/*
 * Checks once, during static initialization, whether the processor has AVX2.
 */
#include "codecs/jpeg_dct/processor.h"

namespace jpegdct {

#if defined(__GNUC__) && defined(__x86_64__)
namespace {
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
}  // namespace

// Reads as false in static initializers that run before this one.
const bool kProcessorHasAvx2 = HasAvx2();
#endif

}  // namespace jpegdct
