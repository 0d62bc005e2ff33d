#pragma once
// Text of values whose Specific Character Set uses ISO 2022 code extensions (DICOM PS3.5 6.1.2.5,
// Annexes H, I and J): escape sequences switch the sets in G0 and G1 inside a value, and every
// delimiter returns to the sets of value 1.
#include <cstdint>
#include <string>
#include <string_view>

// 8-bit text in a Windows code page to UTF-16; a code page that is unusable here, or a
// conversion that fails, falls back to 1252, which maps every byte.
std::u16string CodePageToWide(uint32_t codePage, std::string_view bytes);

// Which bytes end a stretch of text for the VR (PS3.5 6.1.2.5.3): control characters always, the
// value separator "\" in every VR that may hold several values, "^" and "=" in PN.
struct TextDelimiters {
  bool backslash = false;
  bool personName = false;
};

// Decodes `bytes` to UTF-16 starting in the sets of `firstTerm` (value 1 of Specific Character
// Set). Bytes in G1 with no set designated there are read in `fallbackCodePage`. What cannot be
// decoded (a cut or unknown escape sequence, a lone or invalid byte of a double-byte set) becomes
// U+FFFD; every other byte keeps its place, so control characters and delimiters stay.
std::u16string DecodeCodeExtensions(std::string_view firstTerm, uint32_t fallbackCodePage, std::string_view bytes,
                                    TextDelimiters delimiters);
