#include "archive/producers.h"

#include "base/progress.h"
#include "imaging/provenance.h"

namespace {

// Positions and lengths are added in 64 bits: near 4 GiB a 32-bit sum would wrap.
bool WithinFile(const DicomFile& file, uint64_t position, uint64_t length) {
  return position <= file.DataSize() && length <= file.DataSize() - position;
}

}  // namespace

bool AppendSpans(const DicomFile& file, const std::vector<FragmentSpan>& spans, ByteBuffer& out) {
  for (const FragmentSpan& span : spans)
    if (!WithinFile(file, span.offset, span.length)) return false;
  DataReader reader(file);
  for (const FragmentSpan& span : spans)
    if (!reader.Append(span.offset, span.length, out)) return false;
  return true;
}

bool TextProducer::operator()(ByteBuffer& out) const {
  if (text) out = *text;
  return true;
}

bool ValueProducer::operator()(ByteBuffer& out) const {
  out.clear();
  return Copy([&out](const uint8_t* data, size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  });
}

bool ValueProducer::Copy(const PieceSink& sink) const {
  const DicomFile& file = handle->file;
  if (!WithinFile(file, position, length)) return false;
  DataReader reader(file);
  return reader.Copy(position, length, kEntryPieceSize, sink);
}

bool StreamProducer::operator()(ByteBuffer& out) const {
  out.clear();
  return Copy([&out](const uint8_t* data, size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  });
}

bool StreamProducer::Copy(const PieceSink& sink) const {
  const DicomFile& file = handle->file;
  for (const FragmentSpan& span : spans)
    if (!WithinFile(file, span.offset, span.length)) return false;
  // The provenance segment follows the stream's SOI (T.81 B.2.1: FF D8), so the first two bytes
  // are held back until they are known; a stream shorter than that is copied as it is.
  const ByteBuffer segment =
      provenanceIndex >= 0 ? JpegProvenanceSegment(handle->archivePath, provenanceIndex) : ByteBuffer();
  uint8_t head[2] = {0, 0};
  size_t held = 0;
  bool headDone = segment.empty();
  const PieceSink spliced = [&](const uint8_t* data, size_t size) {
    while (!headDone && size > 0) {
      head[held++] = *data++;
      --size;
      if (held < 2) continue;
      headDone = true;
      if (!sink(head, 2)) return false;
      if (head[0] == 0xFF && head[1] == 0xD8 && !sink(segment.data(), segment.size())) return false;
    }
    return size == 0 || sink(data, size);
  };
  DataReader reader(file);
  for (const FragmentSpan& span : spans)
    if (!reader.Copy(span.offset, span.length, kEntryPieceSize, spliced)) return false;
  return headDone || held == 0 || sink(head, held);
}

bool CompressedPassThroughProducer::operator()(ByteBuffer& out) const { return AppendSpans(handle->file, spans, out); }

// A picture is made in two stages: the bitmap (decoding and rendering), most of the work, then its
// encoding; a host watching the extraction sees each stage end and may stop between them.
bool EncodedImageProducer::operator()(ByteBuffer& out) const {
  ByteBuffer image;
  if (!ReportProgress(0)) return false;
  if (!inner || !inner(image)) return false;
  if (!ReportProgress(60)) return false;
  if (!EncodeImage(image.data(), image.size(), format, out)) return false;
  InsertProvenance(out, format, handle->archivePath, provenanceIndex);
  return ReportProgress(100);
}
