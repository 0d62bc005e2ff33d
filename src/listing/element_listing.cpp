#include "base/format_text.h"
#include "dictionary/tag_dictionary.h"
#include "listing/listing.h"

void ListElement(const DicomFile& file, const DicomElement& e, int32_t depth, std::u16string& text) {
  std::u16string prefix;
  for (int32_t d = 0; d < depth; ++d) prefix += u"> ";
  std::u16string vr = e.vr[0] == 0 ? std::u16string(u"??") : Widen(std::string_view(e.vr, e.vr[1] ? 2 : 1));
  std::u16string length = e.undefinedLength ? std::u16string(u"undef") : FormatText(u"%u", e.length);
  text += FormatText(u"%s(%04X,%04X) %s %6s  %-38s : ", prefix, e.group, e.element, vr, length,
                     Widen(TagKeyword(e.group, e.element)));
  text += ValueText(file, e);
  text += u"\r\n";
  if (e.HasVr("SQ")) {
    uint64_t number = 0;
    for (const SequenceItem& item : e.items) {
      std::u16string itemLength =
          item.undefinedLength ? std::u16string(u"undefined length") : FormatText(u"%u bytes", item.length);
      text += FormatText(u"%s> (FFFE,E000) Item #%d  (%s)\r\n", prefix, ++number, itemLength);
      ListElements(file, item.elements, depth + 2, text);
    }
  }
  if (e.encapsulated) {
    uint64_t index = 0;
    for (const FragmentSpan& fragment : e.fragments) {
      std::u16string name = index == 0 ? std::u16string(u"BasicOffsetTable") : FormatText(u"Fragment #%llu", index);
      text += FormatText(u"%s> (FFFE,E000) %s  offset %llu, %u bytes\r\n", prefix, name, uint64_t(fragment.offset),
                         fragment.length);
      ++index;
    }
  }
}

void ListElements(const DicomFile& file, const std::vector<DicomElement>& elements, int32_t depth,
                  std::u16string& text) {
  for (const DicomElement& e : elements) ListElement(file, e, depth, text);
}
