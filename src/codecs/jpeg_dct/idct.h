#pragma once
// The inverse DCT of one 8 x 8 block (ITU-T T.81 A.3.3), in the integer arithmetic of the IJG
// library's "islow" method, so that decoded samples equal those of the decoders built on it.
#include <cstddef>
#include <cstdint>

namespace jpegdct {

// `coefficients` in natural (row-major) order, `quantization` likewise; the 64 samples, level-shifted
// by 2^(precision - 1) and limited to 0 .. 2^precision - 1, go to `samples` with rows `stride` apart.
// `precision` is 8 or 12.
void InverseDct(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                size_t stride);

// The same in 64-bit scalar arithmetic alone, on every target: InverseDct, which uses SSE2 where
// the build has it, equals it byte for byte.
void InverseDctPortable(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                        size_t stride);

// The same with 16-bit multipliers and intermediate results, where the build has SSE2; false,
// having written nothing, for a block whose dequantized coefficients or first-pass results do not
// fit 16 bits (and always without SSE2). InverseDct tries it first.
bool InverseDctNarrow(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                      size_t stride);

// The same in 256-bit lanes on processors with AVX2, in x86-64 builds; false, having written nothing,
// where InverseDctNarrow is, and always without AVX2. InverseDct takes it in place of
// InverseDctNarrow where NarrowAvx2Available.
bool InverseDctNarrowAvx2(const int16_t* coefficients, const uint16_t* quantization, int precision, uint16_t* samples,
                          size_t stride);
bool NarrowAvx2Available();

// The same for a block whose only nonzero coefficient is its DC term, which is one value throughout.
void InverseDctDcOnly(int16_t dc, const uint16_t* quantization, int precision, uint16_t* samples, size_t stride);

}  // namespace jpegdct
