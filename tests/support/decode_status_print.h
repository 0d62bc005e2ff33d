#pragma once
// Test messages show a decode status by its name rather than as a byte.
#include <ostream>

#include "codecs/common/decode_status.h"

inline void PrintTo(DecodeStatus status, std::ostream* os) { *os << DecodeStatusName(status); }
