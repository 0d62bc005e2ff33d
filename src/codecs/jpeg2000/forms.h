#pragma once
// Which forms of the decoder's vector loops run: every one the build and the processor have (the default: on
// x86-64 processors with AVX2, 256-bit lanes for the HT cleanup pass's quads, the inverse wavelet transforms
// and the storage of samples), or the portable ones alone. Every form gives the same samples bit for bit;
// tests compare them. Not to be changed while frames decode.
namespace jpeg2000 {

enum class Forms { best, portable };
void SetForms(Forms forms);

// Whether the AVX2 forms run now.
bool UseAvx2();

}  // namespace jpeg2000
