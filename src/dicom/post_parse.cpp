#include "dicom/post_parse.h"

#include <algorithm>
#include <string>

#include "dicom/values.h"
#include "dictionary/character_sets.h"

namespace {

uint64_t ItemEnd(const SequenceItem& item);

// Where an element's bytes end, as far as its item's extent needs to know.
uint64_t ElementEnd(const DicomElement& e) {
  if (!e.items.empty()) return std::max(e.valueOffset, ItemEnd(e.items.back()));
  if (!e.fragments.empty()) return e.fragments.back().offset + e.fragments.back().length;
  return e.valueOffset + (e.undefinedLength ? 0 : e.length);
}

uint64_t ItemEnd(const SequenceItem& item) {
  if (!item.undefinedLength) return item.offset + item.length;
  return item.elements.empty() ? item.offset : std::max(item.offset, ElementEnd(item.elements.back()));
}

// The defined term that selects the code page (PS3.3 C.12.1.1.2): the first value, or, when it
// is empty, the second.
uint32_t CodePageOfCharset(std::string_view value) {
  const size_t slash = value.find('\\');
  if (slash == std::string_view::npos) return CharsetCodePage(TrimView(value));
  const std::string_view first = TrimView(value.substr(0, slash));
  return CharsetCodePage(first.empty() ? TrimView(value.substr(slash + 1)) : first);
}

void FindItemCharsets(DicomFile& file, const std::vector<DicomElement>& elements, int32_t enclosing) {
  for (const DicomElement& e : elements) {
    for (const SequenceItem& item : e.items) {
      int32_t inside = enclosing;
      if (const DicomElement* charset = FindElement(item.elements, 0x0008, 0x0005)) {
        const std::string_view value = TrimView(ElementView(file, *charset));
        ItemCharset own;
        own.begin = item.offset;
        own.end = ItemEnd(item);
        own.codePage = CodePageOfCharset(value);
        if (UsesCodeExtensions(value)) own.codeExtensions = std::string(value);
        own.enclosing = enclosing;
        file.itemCharsets.push_back(std::move(own));
        inside = int32_t(file.itemCharsets.size() - 1);
      }
      FindItemCharsets(file, item.elements, inside);
    }
  }
}

}  // namespace

void CompleteElementTree(DicomFile& file) {
  // The Specific Character Set in force is the top level's, as for the code page (PS3.3 C.12.1.1.2).
  if (const DicomElement* charset = FindElement(file, 0x0008, 0x0005)) {
    std::string_view value = TrimView(ElementView(file, *charset));
    if (UsesCodeExtensions(value)) file.codeExtensions = std::string(value);
  }
  file.itemCharsets.clear();
  FindItemCharsets(file, file.elements, -1);
  ResolveAmbiguousVrs(file);
}
