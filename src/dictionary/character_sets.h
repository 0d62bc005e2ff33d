#pragma once
#include <cstdint>
#include <string_view>

// Windows code page for a Specific Character Set defined term; 1252 for any term not known.
uint32_t CharsetCodePage(std::string_view term);
