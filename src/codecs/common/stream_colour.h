#pragma once
// What a DCT stream's own markers say its three components hold, for the renderer to weigh against
// the data set's Photometric Interpretation.
#include <cstdint>

enum class StreamColour : uint8_t {
  unknown,  // no JFIF or Adobe marker and no component named R, G, B: the data set decides
  ycbcr,    // a JFIF APP0 segment, or an Adobe APP14 segment with transform 1
  rgb,      // an Adobe APP14 segment with transform 0, or components identified 'R', 'G', 'B'
};
