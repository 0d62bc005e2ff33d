#pragma once
// The text listings: Tags.txt, Structures\FileMetaInformation.txt and the sequence listings, one
// line per element, and the one-line text of every value. All text is UTF-16 with "\r\n" line
// ends; the archive stores it as UTF-8 with a byte order mark.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"

// The value column of a listing line: bounded in size whatever the value, never a line break.
std::u16string ValueText(const DicomFile& file, const DicomElement& element);

// ValueText appended to `text`.
void AppendValueText(const DicomFile& file, const DicomElement& element, std::u16string& text);

// The text on one line: CR dropped, LF and FF shown as "\n" and "\f", tab as a space, other
// controls as "."; longer than `limit` characters after that: cut and " ..." appended.
std::u16string PrintableText(std::u16string_view text, size_t limit);

// The first min(length, limit) bytes as upper-case hexadecimal pairs, then " ... (n bytes)" when
// the value is longer. Never reads past `bytes`.
std::u16string HexText(std::string_view bytes, uint64_t length, size_t limit);

// Appends the line of one element and everything nested in it: item lines, fragment lines and
// the elements of each item, two levels deeper.
void ListElement(const DicomFile& file, const DicomElement& element, int32_t depth, std::u16string& text);
// The same lines; `linesDone` is called between them wherever `text` ends a line (before each item
// and each fragment line), so that a caller may take what is written so far out of `text`.
void ListElement(const DicomFile& file, const DicomElement& element, int32_t depth, std::u16string& text,
                 const std::function<void()>& linesDone);

// ListElement for each element, in file order, at one depth.
void ListElements(const DicomFile& file, const std::vector<DicomElement>& elements, int32_t depth,
                  std::u16string& text);

// Tags.txt: the header describing the file, then the meta group and the data set.
std::u16string TagsText(const DicomFile& file, std::u16string_view archivePath);

// Structures\FileMetaInformation.txt: the meta group alone.
std::u16string MetaGroupText(const DicomFile& file);

// One Structures sequence listing: the sequence's line and everything nested in it.
std::u16string SequenceText(const DicomFile& file, const DicomElement& element);

// Tags.txt and the Structures texts of one file with every element formatted once, as the archive
// stores them: UTF-8 after a byte order mark. The meta group listing and each top-level sequence
// listing are the very lines Tags.txt holds for them: they are stretches of its bytes.
// A `documentWarning` (another text entry that had to stop short) is one more WARNING line in the
// header, and `headerLines` (whole lines, each ending in CR LF) close the header.
struct ListingTexts {
  struct Span {
    size_t offset = 0;  // in Tags.txt's bytes
    size_t length = 0;
  };
  ByteBuffer tags;              // TagsText; empty when only measured
  size_t size = 0;              // of Tags.txt's bytes
  Span metaGroup;               // MetaGroupText; empty without a meta group
  std::vector<Span> sequences;  // SequenceText of each top-level SQ element, in order
};
ListingTexts MakeListingTexts(const DicomFile& file, std::u16string_view archivePath,
                              std::u16string_view documentWarning = {}, std::u16string_view headerLines = {});
// The same texts measured, none kept: what the open needs to list their exact sizes.
ListingTexts MeasureListingTexts(const DicomFile& file, std::u16string_view archivePath,
                                 std::u16string_view documentWarning = {}, std::u16string_view headerLines = {});

// One Structures text as the archive stores it: a byte order mark, then the UTF-8 of
// MetaGroupText or SequenceText, converted a few lines at a time.
ByteBuffer MetaGroupListing(const DicomFile& file);
ByteBuffer SequenceListing(const DicomFile& file, const DicomElement& element);
