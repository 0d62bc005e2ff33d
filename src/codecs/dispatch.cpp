#include "codecs/dispatch.h"

#include <limits>
#include <span>

#include "base/decode_budget.h"
#include "codecs/decoders.h"
#include "dictionary/transfer_syntax.h"

bool IsDecodableTransferSyntax(const DicomFile& file) {
  return DescribeTransferSyntax(file.transferSyntax).decoder != PixelDecoder::none;
}

DecodeStatus DecodeCompressedFrame(const DicomFile& file, const FrameGeometry& geometry,
                                   const std::vector<FragmentSpan>& frame, ByteBuffer& out, StreamSamples* declared) {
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
  // A frame of one fragment whose bytes are in memory is decoded where it lies; the fragments of
  // any other are gathered into one stream.
  ByteBuffer gathered;
  std::span<const uint8_t> stream;
  const uint8_t* resident = frame.size() == 1 ? file.Resident(frame[0].offset, frame[0].length) : nullptr;
  if (resident) {
    stream = std::span<const uint8_t>(resident, size_t(frame[0].length));
  } else {
    gathered.reserve(size_t(total));
    DataReader reader(file);
    for (const FragmentSpan& span : frame)
      if (!reader.Append(span.offset, span.length, gathered)) return DecodeStatus::fileReadFailed;
    stream = gathered;
  }

  // Only a syntax of the table (or a retired DCT one) reaches a decoder: an unknown UID, even of a
  // known family, is decoded by none.
  switch (DescribeTransferSyntax(file.transferSyntax).decoder) {
    case PixelDecoder::rle: return DecodeRleLossless(stream, geometry, out);
    case PixelDecoder::jpeg2000: return DecodeJpeg2000(stream, geometry, out, declared);
    case PixelDecoder::jpegLs: return DecodeJpegLs(stream, geometry, out);
    case PixelDecoder::losslessJpeg: return DecodeLosslessJpeg(stream, geometry, out);
    case PixelDecoder::jpegDct: return DecodeJpegDct(stream, geometry, out, declared ? &declared->colour : nullptr);
    case PixelDecoder::none: break;
  }
  return DecodeStatus::unsupportedTransferSyntax;
}
