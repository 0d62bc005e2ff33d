#include "base/processor.h"

#if defined(__GNUC__) && defined(__x86_64__)
namespace {
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}
}  // namespace

const bool kProcessorHasAvx2 = HasAvx2();
#endif
