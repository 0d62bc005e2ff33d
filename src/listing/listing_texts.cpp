#include "base/format_text.h"
#include "dictionary/uid_names.h"
#include "listing/listing.h"

std::u16string TagsText(const DicomFile& file, std::u16string_view archivePath) {
  std::u16string text;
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
