#include <charconv>
#include <functional>

#include "base/format_text.h"
#include "dictionary/tag_dictionary.h"
#include "listing/listing.h"

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendHex4(std::u16string& text, uint16_t value) {
  for (int shift = 12; shift >= 0; shift -= 4) text += kHexDigits[(value >> shift) & 15];
}

void AppendDecimal(std::u16string& text, uint64_t value) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, r.ptr);
}

void AppendPrefix(std::u16string& text, int32_t depth) {
  for (int32_t d = 0; d < depth; ++d) text += u"> ";
}

// A line head is cut where a formatted line of this system is cut.
void CutLineHead(std::u16string& text, size_t start) {
  if (text.size() - start > kFormatTextLimit) text.resize(start + kFormatTextLimit);
}

// "(gggg,eeee) VR length  Keyword... : ": the length right-aligned in 6 columns, the keyword
// left-aligned in 38.
void AppendElementHead(const DicomElement& e, int32_t depth, std::u16string& text) {
  const size_t start = text.size();
  AppendPrefix(text, depth);
  text += u'(';
  AppendHex4(text, e.group);
  text += u',';
  AppendHex4(text, e.element);
  text += u") ";
  if (e.vr[0] == 0) {
    text += u"??";
  } else {
    text += char16_t(static_cast<unsigned char>(e.vr[0]));
    if (e.vr[1]) text += char16_t(static_cast<unsigned char>(e.vr[1]));
  }
  text += u' ';
  char digits[24];
  std::string_view length = "undef";
  if (!e.undefinedLength) {
    const auto r = std::to_chars(digits, digits + sizeof digits, e.length);
    length = std::string_view(digits, size_t(r.ptr - digits));
  }
  if (length.size() < 6) text.append(6 - length.size(), u' ');
  text.append(length.begin(), length.end());
  text += u"  ";
  const std::string_view keyword = TagKeyword(e.group, e.element);
  for (unsigned char c : keyword) text += char16_t(c);
  if (keyword.size() < 38) text.append(38 - keyword.size(), u' ');
  text += u" : ";
  CutLineHead(text, start);
}

}  // namespace

void ListElement(const DicomFile& file, const DicomElement& e, int32_t depth, std::u16string& text,
                 const std::function<void()>& linesDone) {
  AppendElementHead(e, depth, text);
  AppendValueText(file, e, text);
  text += u"\r\n";
  if (e.HasVr("SQ")) {
    uint64_t number = 0;
    for (const SequenceItem& item : e.items) {
      if (linesDone) linesDone();
      const size_t start = text.size();
      AppendPrefix(text, depth);
      text += u"> (FFFE,E000) Item #";
      AppendDecimal(text, ++number);
      text += u"  (";
      if (item.undefinedLength) {
        text += u"undefined length";
      } else {
        AppendDecimal(text, item.length);
        text += u" bytes";
      }
      text += u")\r\n";
      CutLineHead(text, start);
      ListElements(file, item.elements, depth + 2, text);
    }
  }
  if (e.encapsulated) {
    std::u16string prefix;
    AppendPrefix(prefix, depth);
    uint64_t index = 0;
    for (const FragmentSpan& fragment : e.fragments) {
      if (linesDone) linesDone();
      std::u16string name = index == 0 ? std::u16string(u"BasicOffsetTable") : FormatText(u"Fragment #%llu", index);
      text += FormatText(u"%s> (FFFE,E000) %s  offset %llu, %u bytes\r\n", prefix, name, uint64_t(fragment.offset),
                         fragment.length);
      ++index;
    }
  }
}

void ListElement(const DicomFile& file, const DicomElement& e, int32_t depth, std::u16string& text) {
  ListElement(file, e, depth, text, {});
}

void ListElements(const DicomFile& file, const std::vector<DicomElement>& elements, int32_t depth,
                  std::u16string& text) {
  for (const DicomElement& e : elements) ListElement(file, e, depth, text);
}
