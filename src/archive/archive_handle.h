#pragma once
// One open archive: the loaded file and the entries the host walks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"
#include "imaging/encode_image.h"

// Appends an entry's whole content to an empty buffer; false when it cannot be made. Copies of
// what it needs are held by value; the handle is referred to, never owned.
using EntryProducer = std::function<bool(ByteBuffer&)>;

// Entries are copied out in pieces of at most this many bytes (PieceSink, dicom_file.h): a value
// of any length costs one piece of memory, never its whole length.
constexpr size_t kEntryPieceSize = size_t(16) << 20;

// One entry as the host sees it, made whole on request (see EntryList).
struct VirtualEntry {
  std::u16string name;  // folders separated by a backslash
  uint64_t size = 0;
  EntryProducer producer;
  bool sizeIsEstimate = false;
  bool isCached = false;
  ByteBuffer cachedContent;
};

// What the PNG and the JPEG entry of the same pictures share: the renderer of member m's bitmap,
// and the frame number their provenance names (the member's own, or one for all).
struct PictureSource {
  std::function<bool(uint32_t member, ByteBuffer& bitmap)> render;
  bool provenanceIsMember = false;
  int32_t provenance = 0;
  int32_t ProvenanceOf(uint32_t member) const { return provenanceIsMember ? int32_t(member) : provenance; }
};

// Entries that share a name pattern and a way of being made: one element value, or every frame of
// the pixel data as PNG. Member m is named `prefix`, then, in a numbered family, m + 1 in decimal
// padded to `numberWidth` digits, then `suffix`.
struct EntryFamily {
  std::u16string prefix;
  std::u16string suffix;
  int32_t numberWidth = 0;                                        // 0: the name is `prefix` alone
  std::function<bool(uint32_t member, ByteBuffer& out)> produce;  // for entries other than pictures
  // For values and streams: the same bytes as `produce`, handed over piece by piece.
  std::function<bool(uint32_t member, const PieceSink& sink)> copy;
  std::shared_ptr<const PictureSource> picture;  // for pictures
  ImageFormat format = ImageFormat::png;
  const struct ArchiveHandle* handle = nullptr;  // whose path a picture's provenance names
  // An entry that is a file of its own (one a DICOMDIR references) shows that file's time
  // (platform::LastWriteHeaderTime's form) rather than the archive's.
  bool hasOwnTime = false;
  uint32_t headerTime = 0;
};

// The listing, a few bytes an entry: a file with a million frames lists two million pictures.
// Names are made when the host asks for them; the bytes of the few entries made at open are kept.
class EntryList {
 public:
  struct Stored {
    uint64_t size = 0;
    uint32_t family = 0;
    uint32_t member = 0;
    int32_t cached = -1;  // index into the kept contents, or -1
    bool sizeIsEstimate = false;
  };

  size_t size() const { return stored_.size(); }
  bool empty() const { return stored_.empty(); }
  void clear();

  // Room for this many more families and entries, so that a long run of additions moves none.
  void Reserve(size_t families, size_t entries);
  uint32_t AddFamily(EntryFamily family);
  void Add(uint32_t family, uint32_t member, uint64_t size, bool sizeIsEstimate);
  // An entry with a name and a producer of its own.
  void push_back(VirtualEntry entry);

  const Stored& At(size_t index) const { return stored_[index]; }
  const EntryFamily& FamilyOf(size_t index) const { return families_[stored_[index].family]; }
  std::u16string Name(size_t index) const;
  uint64_t Size(size_t index) const { return stored_[index].size; }
  // The entry's time in the header form: its own, else `archiveTime`.
  uint32_t HeaderTime(size_t index, uint32_t archiveTime) const {
    const EntryFamily& family = FamilyOf(index);
    return family.hasOwnTime ? family.headerTime : archiveTime;
  }
  bool IsCached(size_t index) const { return stored_[index].cached >= 0; }
  const ByteBuffer& Cached(size_t index) const { return cached_[size_t(stored_[index].cached)]; }
  // The entry's bytes: those kept at open, or made now.
  bool Produce(size_t index, ByteBuffer& out) const;
  // Hands the entry's bytes to `sink` in pieces of at most kEntryPieceSize: values and streams
  // straight from the file (or the data in memory), other entries once made whole. False when the
  // entry cannot be made or the sink asks to stop.
  bool Copy(size_t index, const PieceSink& sink) const;
  // Makes a picture entry's bytes from a bitmap already rendered for it.
  bool EncodePicture(size_t index, const ByteBuffer& bitmap, ByteBuffer& out) const;

  // Keeps the bytes made at open: the size becomes exact.
  void Keep(size_t index, ByteBuffer content);
  // Leaves only the entries for which `keep(index)` is true, in order.
  void Retain(const std::function<bool(size_t index)>& keep);

  // The whole entry, name and producer made now (for tests and tools; the exports use the calls
  // above).
  VirtualEntry operator[](size_t index) const;
  VirtualEntry back() const { return (*this)[size() - 1]; }
  void SetSize(size_t index, uint64_t size) { stored_[index].size = size; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = VirtualEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = VirtualEntry;
    const_iterator(const EntryList* list, size_t index) : list_(list), index_(index) {}
    VirtualEntry operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    const EntryList* list_;
    size_t index_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  std::vector<Stored> stored_;
  std::vector<EntryFamily> families_;
  std::vector<ByteBuffer> cached_;
};

struct ArchiveHandle {
  std::u16string archivePath;
  DicomFile file;
  EntryList entries;
  size_t nextIndex = 0;
  size_t currentIndex = 0;
  uint32_t archiveTime = 0;  // last write, as this platform's headers carry it (platform::LastWriteHeaderTime)
};

// Decides the whole listing of an opened file, once. Throws only on allocation failure.
void BuildEntryList(ArchiveHandle& handle);
