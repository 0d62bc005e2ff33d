#include "base/format_text.h"
#include "dicom/values.h"
#include "dictionary/uid_names.h"
#include "listing/listing.h"

namespace {

// Lines 1 to 7 of Tags.txt: the facts of the file.
void AppendTagsHeader(const DicomFile& file, std::u16string_view archivePath, std::u16string& text) {
  text += u"DICOM file : ";
  text += archivePath;
  text += u"\r\n";
  text += FormatText(u"File size  : %llu bytes\r\n", file.fileSize);
  text += FormatText(u"Preamble   : %s\r\n", file.hasPreamble ? u"yes (128 bytes + DICM)" : u"no (raw dataset)");
  text += u"Transfer syntax: ";
  if (file.transferSyntax.empty()) {
    text += u"(not specified)";
  } else {
    // A damaged UID may hold any byte: each is shown as its Latin-1 character, and controls are
    // replaced so that the header keeps one fact per line.
    text += PrintableText(Widen(file.transferSyntax), 2000);
    // The lookup uses the stored UID, not the printable form, which may have been altered or cut.
    // A UID without a name gets no "=" part.
    std::string_view name = UidName(file.transferSyntax);
    if (!name.empty()) {
      text += u"  = ";
      text += Widen(name);
    }
  }
  text += u"\r\n";
  text += FormatText(u"Encoding   : %s VR, %s endian%s\r\n", file.explicitVr ? u"explicit" : u"implicit",
                     file.bigEndian ? u"big" : u"little", file.deflated ? u", deflated" : u"");
  text += FormatText(u"Charset    : code page %u\r\n", file.codePage);
  if (!file.warning.empty()) {
    text += u"WARNING    : ";
    text += file.warning;
    text += u" - the listing below is incomplete\r\n";
  }
}

// A listing written as UTF-16 lines a few at a time and kept as UTF-8 after a byte order mark, or
// only measured: the whole text never exists in UTF-16. Lines are converted whole, so a surrogate
// pair is never split.
class Utf8Listing {
 public:
  // Into `out`, or measured only when `out` is null.
  explicit Utf8Listing(ByteBuffer* out) : out_(out) {
    if (out_) *out_ = {0xEF, 0xBB, 0xBF};
  }

  std::u16string& Pending() { return pending_; }

  // Converts the pending lines once they fill a piece.
  void TakeSome() {
    if (pending_.size() >= kPiece) Take();
  }

  // Converts every pending line; the size of the UTF-8 so far, byte order mark included.
  size_t Take() {
    if (!pending_.empty()) {
      const std::string utf8 = WideToUtf8(pending_);
      if (out_) out_->insert(out_->end(), utf8.begin(), utf8.end());
      size_ += utf8.size();
      pending_.clear();
    }
    return size_;
  }

 private:
  static constexpr size_t kPiece = 32 * 1024;
  ByteBuffer* out_;
  size_t size_ = 3;
  std::u16string pending_;
};

ListingTexts WriteListingTexts(const DicomFile& file, std::u16string_view archivePath,
                               std::u16string_view documentWarning, std::u16string_view headerLines, bool keep) {
  ListingTexts texts;
  Utf8Listing out(keep ? &texts.tags : nullptr);
  std::u16string& text = out.Pending();
  AppendTagsHeader(file, archivePath, text);
  if (!documentWarning.empty()) {
    text += u"WARNING    : ";
    text += documentWarning;
    text += u"\r\n";
  }
  text += headerLines;
  auto linesDone = [&out]() { out.TakeSome(); };
  if (!file.metaElements.empty()) {
    text += u"\r\n=== File Meta Information ===\r\n";
    texts.metaGroup.offset = out.Take();
    for (const DicomElement& e : file.metaElements) {
      ListElement(file, e, 0, text, linesDone);
      out.TakeSome();
    }
    texts.metaGroup.length = out.Take() - texts.metaGroup.offset;
  }
  text += u"\r\n=== Data Set ===\r\n";
  for (const DicomElement& e : file.elements) {
    if (!e.HasVr("SQ")) {
      ListElement(file, e, 0, text, linesDone);
      out.TakeSome();
      continue;
    }
    ListingTexts::Span& sequence = texts.sequences.emplace_back();
    sequence.offset = out.Take();
    ListElement(file, e, 0, text, linesDone);
    sequence.length = out.Take() - sequence.offset;
  }
  texts.size = out.Take();
  return texts;
}

}  // namespace

std::u16string TagsText(const DicomFile& file, std::u16string_view archivePath) {
  std::u16string text;
  AppendTagsHeader(file, archivePath, text);
  if (!file.metaElements.empty()) {
    text += u"\r\n=== File Meta Information ===\r\n";
    ListElements(file, file.metaElements, 0, text);
  }
  text += u"\r\n=== Data Set ===\r\n";
  ListElements(file, file.elements, 0, text);
  return text;
}

std::u16string MetaGroupText(const DicomFile& file) {
  std::u16string text;
  ListElements(file, file.metaElements, 0, text);
  return text;
}

std::u16string SequenceText(const DicomFile& file, const DicomElement& element) {
  std::u16string text;
  ListElement(file, element, 0, text);
  return text;
}

ListingTexts MakeListingTexts(const DicomFile& file, std::u16string_view archivePath,
                              std::u16string_view documentWarning, std::u16string_view headerLines) {
  return WriteListingTexts(file, archivePath, documentWarning, headerLines, true);
}

ListingTexts MeasureListingTexts(const DicomFile& file, std::u16string_view archivePath,
                                 std::u16string_view documentWarning, std::u16string_view headerLines) {
  return WriteListingTexts(file, archivePath, documentWarning, headerLines, false);
}

ByteBuffer MetaGroupListing(const DicomFile& file) {
  ByteBuffer bytes;
  Utf8Listing out(&bytes);
  auto linesDone = [&out]() { out.TakeSome(); };
  for (const DicomElement& e : file.metaElements) {
    ListElement(file, e, 0, out.Pending(), linesDone);
    out.TakeSome();
  }
  out.Take();
  return bytes;
}

ByteBuffer SequenceListing(const DicomFile& file, const DicomElement& element) {
  ByteBuffer bytes;
  Utf8Listing out(&bytes);
  ListElement(file, element, 0, out.Pending(), [&out]() { out.TakeSome(); });
  out.Take();
  return bytes;
}
