#pragma once
#include <cstdint>
#include <vector>

// File contents, entry contents, decoded frames, encoded images.
using ByteBuffer = std::vector<uint8_t>;
