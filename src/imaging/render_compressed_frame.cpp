#include "codecs/dispatch.h"
#include "dictionary/transfer_syntax.h"
#include "imaging/dct_colour.h"
#include "imaging/picture_budget.h"
#include "imaging/render_frame.h"

namespace {

// A lossy JPEG 2000 codestream may carry a precision wider than BitsStored (12-bit data written at
// precision 16): the 9-7 filter's overshoot then passes 2^BitsStored - 1, and the mask of the stored
// bits would turn the brightest pixels dark. Such values are clamped into the stored range.
void ClampToStoredRange(const ImageDescription& d, ByteBuffer& decoded) {
  if (d.bitsAllocated != 16 || d.bitsStored < 1 || d.bitsStored >= 16) return;
  const bool isSigned = d.pixelRepresentation != 0;
  const int32_t high = isSigned ? (1 << (d.bitsStored - 1)) - 1 : (1 << d.bitsStored) - 1;
  const int32_t low = isSigned ? -(1 << (d.bitsStored - 1)) : 0;
  for (size_t i = 0; i + 1 < decoded.size(); i += 2) {
    const uint16_t word = uint16_t(decoded[i] | decoded[i + 1] << 8);
    int32_t value = isSigned ? int32_t(int16_t(word)) : int32_t(word);
    if (value > high) value = high;
    if (value < low) value = low;
    decoded[i] = uint8_t(uint32_t(value));
    decoded[i + 1] = uint8_t(uint32_t(value) >> 8);
  }
}

}  // namespace

bool RenderCompressedFrame(const DicomFile& file, const ImageDescription& description,
                           const std::vector<FragmentSpan>& frame, ByteBuffer& out) {
  if (!PictureWithinBudget(description)) return false;
  if (!IsDecodableTransferSyntax(file) ||
      ClassifyImage(DecodedFrameDescription(file, description)) == ImageClass::unsupported)
    return false;
  const FrameGeometry geometry{description.rows, description.columns, description.samplesPerPixel,
                               description.bitsAllocated};
  ByteBuffer decoded;
  // Whatever the reason, a frame that does not decode is not rendered.
  StreamColour colour = StreamColour::unknown;
  if (DecodeCompressedFrame(file, geometry, frame, decoded, &colour) != DecodeStatus::ok) return false;
  if (DescribeTransferSyntax(file.transferSyntax).decoder == PixelDecoder::jpeg2000)
    ClampToStoredRange(description, decoded);
  // Decoders deliver little-endian, pixel-interleaved samples whatever the file declares, with the
  // stored bits from bit 0.
  ImageDescription interleaved = DecodedFrameDescription(file, description, colour);
  interleaved.planarConfiguration = 0;
  interleaved.highBit = interleaved.bitsStored - 1;
  return RenderFrame(file, interleaved, decoded, false, out);
}
