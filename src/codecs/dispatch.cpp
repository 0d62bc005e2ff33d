#include "codecs/dispatch.h"

#include <array>
#include <limits>
#include <string_view>

#include "base/decode_budget.h"
#include "codecs/decoders.h"

namespace {

// PS3.6 Table A-1 transfer syntax UIDs.
constexpr std::string_view kRleLossless = "1.2.840.10008.1.2.5";
constexpr std::string_view kJpeg2000Lossless = "1.2.840.10008.1.2.4.90";
constexpr std::string_view kJpeg2000 = "1.2.840.10008.1.2.4.91";
constexpr std::string_view kJpegLsLossless = "1.2.840.10008.1.2.4.80";
constexpr std::string_view kJpegLsNearLossless = "1.2.840.10008.1.2.4.81";
constexpr std::string_view kJpegLossless = "1.2.840.10008.1.2.4.57";
constexpr std::string_view kJpegLosslessSv1 = "1.2.840.10008.1.2.4.70";

constexpr std::array<std::string_view, 7> kDecodable = {
    kRleLossless, kJpeg2000Lossless, kJpeg2000, kJpegLsLossless, kJpegLsNearLossless, kJpegLossless, kJpegLosslessSv1,
};

}  // namespace

bool IsDecodableTransferSyntax(const DicomFile& file) {
  const std::string_view uid = file.transferSyntax;
  for (std::string_view decodable : kDecodable) {
    if (uid == decodable) return true;
  }
  return false;
}

DecodeStatus DecodeCompressedFrame(const DicomFile& file, const FrameGeometry& geometry,
                                   const std::vector<FragmentSpan>& frame, ByteBuffer& out) {
  // A frame over the budget is refused before its fragments are gathered.
  if (!WithinDecodeBudget(
          PictureBytes(geometry.rows, geometry.columns, geometry.samplesPerPixel, geometry.bitsAllocated / 8))) {
    return DecodeStatus::overBudget;
  }
  // Every span is checked before any is copied, so one bad span fails the frame without work.
  uint64_t total = 0;
  for (const FragmentSpan& span : frame) {
    // offset + length past the data, written so that it cannot wrap.
    if (span.offset > file.DataSize() || span.length > file.DataSize() - span.offset) {
      return DecodeStatus::fragmentOutsideFile;
    }
    total += span.length;
  }
  if (total > std::numeric_limits<size_t>::max()) return DecodeStatus::overBudget;
  ByteBuffer stream;
  stream.reserve(size_t(total));
  DataReader reader(file);
  for (const FragmentSpan& span : frame)
    if (!reader.Append(span.offset, span.length, stream)) return DecodeStatus::fileReadFailed;

  const std::string_view uid = file.transferSyntax;
  if (uid == kRleLossless) return DecodeRleLossless(stream, geometry, out);
  if (uid == kJpeg2000Lossless || uid == kJpeg2000) {
    return DecodeJpeg2000(stream.data(), stream.size(), geometry.bitsAllocated, geometry.rows, geometry.columns,
                          geometry.samplesPerPixel, out)
               ? DecodeStatus::ok
               : DecodeStatus::damagedData;
  }
  if (uid == kJpegLsLossless || uid == kJpegLsNearLossless) return DecodeJpegLs(stream, geometry, out);
  return DecodeLosslessJpeg(stream, geometry, out);
}
