/*
 * Builds the text of Tags.txt and of the Structures listings by framing the lines that
 * ListElements and ListElement append. A header of file facts comes first, then the meta group
 * when it has elements, then the data set under its own heading. TagsText, MetaGroupText and
 * SequenceText each format their part afresh, while MakeListingTexts formats each top-level
 * element once and copies the characters. Both routes must keep the same headings, order and depth
 * 0, or one file would give two different listings.
 */
#include "base/format_text.h"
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
                              std::u16string_view documentWarning) {
  ListingTexts texts;
  AppendTagsHeader(file, archivePath, texts.tags);
  if (!documentWarning.empty()) {
    texts.tags += u"WARNING    : ";
    texts.tags += documentWarning;
    texts.tags += u"\r\n";
  }
  if (!file.metaElements.empty()) {
    ListElements(file, file.metaElements, 0, texts.metaGroup);
    texts.tags += u"\r\n=== File Meta Information ===\r\n";
    texts.tags += texts.metaGroup;
  }
  texts.tags += u"\r\n=== Data Set ===\r\n";
  for (const DicomElement& e : file.elements) {
    if (!e.HasVr("SQ")) {
      ListElement(file, e, 0, texts.tags);
      continue;
    }
    // Listed once, into Tags.txt; the sequence's own text is a copy of its lines there.
    const size_t start = texts.tags.size();
    ListElement(file, e, 0, texts.tags);
    // All text from `start` on came from the one call above, so the slice is the SQ line plus its
    // nested lines. The new string owns its characters: a view kept instead would dangle once
    // texts.tags grows and moves its buffer.
    texts.sequences.emplace_back(std::u16string_view(texts.tags).substr(start));
  }
  return texts;
}
