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
  const DicomFile& file = handle->file;
  if (!WithinFile(file, position, length)) return false;
  out.clear();
  DataReader reader(file);
  return reader.Append(position, length, out);
}

bool StreamProducer::operator()(ByteBuffer& out) const {
  out.clear();
  if (!AppendSpans(handle->file, spans, out)) return false;
  if (provenanceIndex >= 0) InsertProvenance(out, ImageFormat::jpeg, handle->archivePath, provenanceIndex);
  return true;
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
