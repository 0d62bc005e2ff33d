#include "codecs/dispatch.h"
#include "dictionary/transfer_syntax.h"
#include "imaging/dct_colour.h"
#include "imaging/picture_budget.h"
#include "imaging/render_frame.h"

namespace {

// JPEG 2000 samples against the stored ones. The decoder delivers each sample in the range the
// codestream declares (its precision and signedness, little-endian two's complement); the data set
// says Bits Stored and Pixel Representation. Where they differ, one rule:
// - precision wider than Bits Stored (12-bit data written at precision 16): the 9-7 filter's
//   overshoot of a lossy stream passes the stored range, and masking to the stored bits would turn
//   the brightest pixels dark; the values are clamped into the stored range;
// - precision equal to Bits Stored, signedness different from Pixel Representation (a writer fault
//   found in real archives: signed CT stored in a codestream declared unsigned, or the reverse):
//   the samples are the stored bits themselves, so the low Bits Stored bits are taken and read as
//   Pixel Representation says (sign-extended when it is 1);
// - otherwise the decoded values are the stored values.
void FitToStoredRange(const ImageDescription& d, const StreamSamples& stream, ByteBuffer& decoded) {
  const int32_t stored = d.bitsStored;
  const size_t sampleBytes = size_t(d.bitsAllocated / 8);
  if ((sampleBytes != 1 && sampleBytes != 2) || stored < 1 || stored > int32_t(8 * sampleBytes)) return;
  const bool storedSigned = d.pixelRepresentation != 0;
  const bool wider = stream.precision > stored;
  const bool reinterpret = stream.precision == stored && stream.isSigned != storedSigned;
  if (!wider && !reinterpret) return;
  const int32_t high = storedSigned ? (1 << (stored - 1)) - 1 : (1 << stored) - 1;
  const int32_t low = storedSigned ? -(1 << (stored - 1)) : 0;
  const uint32_t mask = (uint32_t(1) << stored) - 1;
  const uint32_t signBit = uint32_t(1) << (stored - 1);
  for (size_t i = 0; i + sampleBytes <= decoded.size(); i += sampleBytes) {
    const uint32_t word = sampleBytes == 2 ? uint32_t(decoded[i] | decoded[i + 1] << 8) : decoded[i];
    int32_t value;
    if (wider) {
      // The decoded value, as the codestream's signedness gives it, clamped.
      value = stream.isSigned ? (sampleBytes == 2 ? int32_t(int16_t(word)) : int32_t(int8_t(word))) : int32_t(word);
      value = value > high ? high : value < low ? low : value;
    } else {
      const uint32_t bits = word & mask;
      value = storedSigned && (bits & signBit) ? int32_t(bits) - int32_t(mask) - 1 : int32_t(bits);
    }
    decoded[i] = uint8_t(uint32_t(value));
    if (sampleBytes == 2) decoded[i + 1] = uint8_t(uint32_t(value) >> 8);
  }
}

}  // namespace

bool RenderCompressedFrame(const DicomFile& file, const ImageDescription& description,
                           const std::vector<FragmentSpan>& frame, ByteBuffer& out, PlanTables* tables) {
  if (!PictureWithinBudget(description)) return false;
  if (!IsDecodableTransferSyntax(file) ||
      ClassifyImage(DecodedFrameDescription(file, description)) == ImageClass::unsupported)
    return false;
  const FrameGeometry geometry{description.rows, description.columns, description.samplesPerPixel,
                               description.bitsAllocated};
  ByteBuffer decoded;
  StreamSamples declared;
  // Whatever the reason, a frame that does not decode is not rendered.
  if (DecodeCompressedFrame(file, geometry, frame, decoded, &declared) != DecodeStatus::ok) return false;
  if (declared.precision > 0) FitToStoredRange(description, declared, decoded);
  // Decoders deliver little-endian, pixel-interleaved samples whatever the file declares, with the
  // stored bits from bit 0.
  ImageDescription interleaved = DecodedFrameDescription(file, description, declared.colour);
  interleaved.planarConfiguration = 0;
  interleaved.highBit = interleaved.bitsStored - 1;
  FramePlan plan;
  if (PlanFrame(file, interleaved, plan, tables) != PlanStatus::ok) return false;
  return RenderPlannedFrame(plan, decoded, false, out);
}
