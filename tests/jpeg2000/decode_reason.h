#pragma once
// Our decoder's answer by the name of its status, so that a failing expectation prints the reason.
#include <string_view>

#include "codecs/decoders.h"
#include "openjpeg_reference.h"

namespace j2k_test {

inline std::string_view Reason(DecodeStatus status) { return DecodeStatusName(status); }

inline std::string_view DecodeReason(const ByteBuffer& stream, const FrameGeometry& geometry, ByteBuffer& out) {
  return DecodeStatusName(DecodeJpeg2000(stream, geometry, out));
}

// The frame a DICOM description of the peer's decode would ask for: samples of 8 or 16 bits.
inline FrameGeometry GeometryOf(const ReferenceImage& truth) {
  return {.rows = truth.height,
          .columns = truth.width,
          .samplesPerPixel = truth.components,
          .bitsAllocated = truth.precision <= 8 ? 8 : 16};
}

}  // namespace j2k_test
