#pragma once
// What the processor offers beyond the build's baseline, found once when the library is loaded (a
// CPUID query: no thread, no allocation), for the decoders' forms chosen at run time.

#if defined(__GNUC__) && defined(__x86_64__)
// AVX2 with the bit-manipulation sets every AVX2 processor has (BMI1, BMI2, POPCNT): 256-bit
// integer lanes (x86-64 builds only; the SSE2 and portable forms serve the rest).
extern const bool kProcessorHasAvx2;
#endif
