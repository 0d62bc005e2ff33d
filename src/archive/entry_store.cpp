#include <algorithm>
#include <limits>
#include <new>

#include "archive/archive_handle.h"
#include "archive/producers.h"
#include "base/format_text.h"
#include "base/progress.h"
#include "imaging/provenance.h"

void EntryList::clear() {
  stored_ = std::vector<Stored>();
  families_ = std::vector<EntryFamily>();
  cached_ = std::vector<ByteBuffer>();
}

void EntryList::Reserve(size_t families, size_t entries) {
  families_.reserve(families_.size() + families);
  stored_.reserve(stored_.size() + entries);
}

uint32_t EntryList::AddFamily(EntryFamily family) {
  if (families_.size() >= std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  families_.push_back(std::move(family));
  return uint32_t(families_.size() - 1);
}

void EntryList::Add(uint32_t family, uint32_t member, uint64_t size, bool sizeIsEstimate) {
  Stored entry;
  entry.size = size;
  entry.family = family;
  entry.member = member;
  entry.sizeIsEstimate = sizeIsEstimate;
  stored_.push_back(entry);
}

void EntryList::push_back(VirtualEntry entry) {
  EntryFamily family;
  family.prefix = std::move(entry.name);
  if (entry.producer) {
    family.produce = [producer = std::move(entry.producer)](uint32_t, ByteBuffer& out) { return producer(out); };
  }
  const uint32_t index = AddFamily(std::move(family));
  Add(index, 0, entry.size, entry.sizeIsEstimate);
  if (entry.isCached) {
    cached_.push_back(std::move(entry.cachedContent));
    stored_.back().cached = int32_t(cached_.size() - 1);
  }
}

std::u16string EntryList::Name(size_t index) const {
  const Stored& entry = stored_[index];
  const EntryFamily& family = families_[entry.family];
  if (family.numberWidth == 0) return family.prefix;
  return family.prefix + FormatText(u"%0*llu", int(family.numberWidth), uint64_t(entry.member) + 1) + family.suffix;
}

bool EntryList::EncodePicture(size_t index, const ByteBuffer& bitmap, ByteBuffer& out) const {
  const Stored& entry = stored_[index];
  const EntryFamily& family = families_[entry.family];
  if (!family.picture || !family.handle) return false;
  if (!EncodeImage(bitmap.data(), bitmap.size(), family.format, out)) return false;
  InsertProvenance(out, family.format, family.handle->archivePath, family.picture->ProvenanceOf(entry.member));
  return true;
}

bool EntryList::Produce(size_t index, ByteBuffer& out) const {
  const Stored& entry = stored_[index];
  if (entry.cached >= 0) {
    out = cached_[size_t(entry.cached)];
    return true;
  }
  const EntryFamily& family = families_[entry.family];
  if (family.picture) {
    // A picture is made in two stages: the bitmap (decoding and rendering), most of the work, then
    // its encoding; a host watching the extraction sees each stage end and may stop between them.
    ByteBuffer bitmap;
    if (!ReportProgress(0)) return false;
    if (!family.picture->render || !family.picture->render(entry.member, bitmap)) return false;
    if (!ReportProgress(60)) return false;
    return EncodePicture(index, bitmap, out) && ReportProgress(100);
  }
  return family.produce && family.produce(entry.member, out);
}

namespace {

bool CopyInPieces(const ByteBuffer& content, const PieceSink& sink) {
  for (size_t done = 0; done < content.size();) {
    const size_t piece = std::min(content.size() - done, kEntryPieceSize);
    if (!sink(content.data() + done, piece)) return false;
    done += piece;
  }
  return true;
}

}  // namespace

bool EntryList::Copy(size_t index, const PieceSink& sink) const {
  const Stored& entry = stored_[index];
  if (entry.cached >= 0) return CopyInPieces(cached_[size_t(entry.cached)], sink);
  const EntryFamily& family = families_[entry.family];
  if (!family.picture && family.copy) return family.copy(entry.member, sink);
  ByteBuffer content;
  return Produce(index, content) && CopyInPieces(content, sink);
}

void EntryList::Keep(size_t index, ByteBuffer content) {
  if (cached_.size() >= size_t(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
  stored_[index].size = content.size();
  cached_.push_back(std::move(content));
  stored_[index].cached = int32_t(cached_.size() - 1);
}

void EntryList::Retain(const std::function<bool(size_t index)>& keep) {
  size_t to = 0;
  for (size_t from = 0; from < stored_.size(); ++from)
    if (keep(from)) stored_[to++] = stored_[from];
  stored_.resize(to);
}

VirtualEntry EntryList::operator[](size_t index) const {
  VirtualEntry whole;
  const Stored& entry = stored_[index];
  const EntryFamily& family = families_[entry.family];
  whole.name = Name(index);
  whole.size = entry.size;
  whole.sizeIsEstimate = entry.sizeIsEstimate;
  whole.isCached = entry.cached >= 0;
  if (whole.isCached) whole.cachedContent = cached_[size_t(entry.cached)];
  if (family.picture) {
    const uint32_t member = entry.member;
    std::shared_ptr<const PictureSource> picture = family.picture;
    EntryProducer inner = [picture, member](ByteBuffer& out) {
      return picture->render && picture->render(member, out);
    };
    whole.producer =
        EncodedImageProducer{std::move(inner), family.format, family.handle, picture->ProvenanceOf(member)};
  } else if (family.produce) {
    whole.producer = [produce = family.produce, member = entry.member](ByteBuffer& out) {
      return produce(member, out);
    };
  }
  return whole;
}
