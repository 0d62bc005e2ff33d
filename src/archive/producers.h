#pragma once
// The producers that make an entry's bytes on demand. Each holds copies of what it captured when
// the listing was built and refers to the handle (and through it to the loaded file) without
// owning it; calling one again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive_handle.h"
#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"
#include "imaging/encode_image.h"

// A text made at open (UTF-8 with byte order mark); copies of the producer share the one buffer.
struct TextProducer {
  std::shared_ptr<const ByteBuffer> text;
  bool operator()(ByteBuffer& out) const;
};

// One element value, copied out of the file bytes (Copy: piece by piece, never whole).
struct ValueProducer {
  const ArchiveHandle* handle = nullptr;
  uint64_t position = 0;
  uint32_t length = 0;
  bool operator()(ByteBuffer& out) const;
  bool Copy(const PieceSink& sink) const;
};

// A compressed stream: the spans one after another; with a provenance index of 0 or more, a JPEG
// stream gets the provenance segment after its SOI.
struct StreamProducer {
  const ArchiveHandle* handle = nullptr;
  std::vector<FragmentSpan> spans;
  int32_t provenanceIndex = -1;
  bool operator()(ByteBuffer& out) const;
  bool Copy(const PieceSink& sink) const;
};

// A compressed frame handed unchanged to the platform's image decoder.
struct CompressedPassThroughProducer {
  const ArchiveHandle* handle = nullptr;
  std::vector<FragmentSpan> spans;
  bool operator()(ByteBuffer& out) const;
};

// A picture: the inner producer's image re-encoded as PNG or JPEG and tagged with its provenance.
// The inner producer runs anew on every call.
struct EncodedImageProducer {
  EntryProducer inner;
  ImageFormat format = ImageFormat::png;
  const ArchiveHandle* handle = nullptr;
  int32_t provenanceIndex = 0;
  bool operator()(ByteBuffer& out) const;
};

// Appends the spans' bytes in order; false as soon as one reaches beyond the file bytes.
bool AppendSpans(const DicomFile& file, const std::vector<FragmentSpan>& spans, ByteBuffer& out);
