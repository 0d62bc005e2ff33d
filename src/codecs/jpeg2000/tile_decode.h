#pragma once
// One tile from its tile-parts to its samples in the frame: structure, packets, code-blocks shared out over the
// frame's threads, reconstruction.
#include <cstdint>

#include "codecs/common/decode_status.h"
#include "codecs/jpeg2000/codestream.h"
#include "codecs/jpeg2000/reconstruction.h"
#include "codecs/jpeg2000/workers.h"

namespace jpeg2000 {

// Decodes tile `tileIndex` of the codestream into the frame; a tile without tile-parts leaves it as it is.
DecodeStatus DecodeTile(const Codestream& cs, int32_t tileIndex, Frame& frame, Workers& workers);

}  // namespace jpeg2000
