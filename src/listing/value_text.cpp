#include <charconv>
#include <string_view>
#include <type_traits>

#include "base/byte_reader.h"
#include "base/format_text.h"
#include "dicom/values.h"
#include "dictionary/uid_names.h"
#include "listing/listing.h"

namespace {

constexpr size_t kShownNumbers = 32;
constexpr size_t kShownTags = 16;
constexpr size_t kShownCharacters = 2000;
constexpr size_t kShownBytes = 32;

// PS3.5 6.2: the VRs whose values are character strings.
constexpr const char* kTextVrs[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                    "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};

bool IsTextVr(const DicomElement& e) {
  for (const char* vr : kTextVrs)
    if (e.HasVr(vr)) return true;
  return false;
}

// Appends the one-line form of `text`; true when it was cut at `limit`. `Text` is 16-bit text or
// ASCII bytes, each byte its own character.
template <class Text>
bool AppendPrintable(Text text, size_t limit, std::u16string& out) {
  size_t start = out.size();
  for (auto unit : text) {
    const char16_t c = char16_t(static_cast<std::make_unsigned_t<decltype(unit)>>(unit));
    if (c == u'\r') continue;
    if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\f') {
      out += u"\\f";
    } else if (c == u'\t') {
      out += u' ';
    } else if (c < 0x20 || c == 0x0085 || c == 0x2028 || c == 0x2029) {
      // NEL and the Unicode line and paragraph separators break lines for Unicode-aware readers.
      out += u'.';
    } else {
      out += c;
    }
    if (out.size() - start > limit + 1) break;  // enough to know the text is cut
  }
  if (out.size() - start <= limit) return false;
  size_t keep = limit;
  // Never leave half of a surrogate pair at the cut: it would become a replacement character.
  if (keep > 0 && out[start + keep - 1] >= 0xD800 && out[start + keep - 1] <= 0xDBFF) --keep;
  out.resize(start + keep);
  out += u" ...";
  return true;
}

// True when the value's bytes are its characters: ASCII bytes in a code page that holds ASCII as
// itself, with no code extensions to switch it.
bool BytesAreCharacters(const DicomFile& file, const DicomElement& e, std::string_view bytes) {
  if (!file.codeExtensions.empty()) return false;
  const uint32_t codePage = ElementCodePage(file, e);
  if (codePage != 1252 && codePage != 65001 && codePage != 28591) return false;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void AppendTextValue(const DicomFile& file, const DicomElement& e, std::u16string& out) {
  std::string_view value = ElementView(file, e);
  size_t n = value.size();
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\0')) --n;
  const size_t start = out.size();
  // A long value: the shown characters come from its head, so convert the head alone first. The
  // head's last character may be cut inside its byte sequence, which changes at most the last
  // three UTF-16 units; those are dropped before looking.
  constexpr size_t kHeadBytes = 16 * 1024;
  if (n > kHeadBytes) {
    std::u16string head = ElementText(file, e, value.substr(0, kHeadBytes));
    if (head.size() > 4) {
      head.resize(head.size() - 4);
      if (AppendPrintable(std::u16string_view(head), kShownCharacters, out)) return;
      out.resize(start);
    }
  }
  const std::string_view bytes = value.substr(0, n);
  if (BytesAreCharacters(file, e, bytes)) {
    AppendPrintable(bytes, kShownCharacters, out);
    return;
  }
  AppendPrintable(std::u16string_view(ElementText(file, e, bytes)), kShownCharacters, out);
}

// The integer VRs, when their shown values are in memory: each as its decimal digits, as "%.0f"
// shows a whole number.
bool AppendIntegers(const DicomFile& file, const DicomElement& e, std::u16string& out) {
  const bool isSigned = e.HasVr("SS") || e.HasVr("SL");
  const size_t width = e.HasVr("US") || e.HasVr("SS") ? 2 : e.HasVr("UL") || e.HasVr("SL") ? 4 : 0;
  if (width == 0) return false;
  const uint64_t total = e.length / width;
  const uint64_t count = total < kShownNumbers ? total : kShownNumbers;
  const std::string_view value = ElementView(file, e);
  if (value.size() < count * width) return false;
  ByteReader r{reinterpret_cast<const uint8_t*>(value.data()), value.size()};
  const bool big = DicomFile::ValueBigEndian(e);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t pos = size_t(i * width);
    int64_t number = 0;
    if (width == 2)
      number = isSigned ? int64_t(int16_t(r.U16(pos, big))) : int64_t(r.U16(pos, big));
    else
      number = isSigned ? int64_t(int32_t(r.U32(pos, big))) : int64_t(r.U32(pos, big));
    if (i > 0) out += u'\\';
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
  }
  if (total > kShownNumbers) out += FormatText(u"\\... (%llu values)", total);
  return true;
}

std::u16string NumbersValue(const DicomFile& file, const DicomElement& e) {
  uint64_t total = 0;
  std::vector<double> numbers = ElementNumbers(file, &e, kShownNumbers, total);
  const char16_t* format = e.HasVr("FL") ? u"%.7g" : e.HasVr("FD") ? u"%.15g" : u"%.0f";
  std::u16string out;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += u'\\';
    out += FormatText(format, numbers[i]);
  }
  if (total > kShownNumbers) out += FormatText(u"\\... (%llu values)", total);
  return out;
}

std::u16string TagsValue(const DicomFile& file, const DicomElement& e) {
  const std::string_view value = ElementView(file, e);
  ByteReader r{reinterpret_cast<const uint8_t*>(value.data()), value.size()};
  bool big = DicomFile::ValueBigEndian(e);
  std::u16string out;
  uint64_t count = e.length / 4;
  if (count > kShownTags) count = kShownTags;
  for (uint64_t i = 0; i < count; ++i) {
    size_t pos = size_t(i * 4);
    if (i > 0) out += u'\\';
    out += FormatText(u"(%04X,%04X)", r.U16(pos, big), r.U16(pos + 2, big));
  }
  return out;
}

}  // namespace

std::u16string PrintableText(std::u16string_view text, size_t limit) {
  std::u16string out;
  AppendPrintable(std::u16string_view(text), limit, out);
  return out;
}

std::u16string HexText(std::string_view bytes, uint64_t length, size_t limit) {
  uint64_t shown = length < limit ? length : limit;
  if (shown > bytes.size()) shown = bytes.size();
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(size_t(shown) * 3 + 24);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += u' ';
    uint8_t b = uint8_t(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  if (length > limit) out += FormatText(u" ... (%llu bytes)", length);
  return out;
}

void AppendValueText(const DicomFile& file, const DicomElement& e, std::u16string& out) {
  if (e.encapsulated) {
    out += FormatText(u"<encapsulated pixel data: %llu fragment(s) incl. offset table, %u bytes>",
                      uint64_t(e.fragments.size()), e.length);
    return;
  }
  if (e.HasVr("SQ")) {
    out += FormatText(u"<sequence: %llu item(s)>", uint64_t(e.items.size()));
    return;
  }
  if (e.length == 0) {
    out += u"(empty)";
    return;
  }
  if (e.valueOffset > file.DataSize() || e.length > file.DataSize() - e.valueOffset) {
    out += u"<truncated>";
    return;
  }
  if (e.HasVr("AT")) {
    out += TagsValue(file, e);
    return;
  }
  if (AppendIntegers(file, e, out)) return;
  for (const char* vr : {"US", "SS", "UL", "SL", "FL", "FD"}) {
    if (e.HasVr(vr)) {
      out += NumbersValue(file, e);
      return;
    }
  }
  if (IsTextVr(e)) {
    const size_t start = out.size();
    AppendTextValue(file, e, out);
    if (e.HasVr("UI")) {
      std::string_view name = UidName(TrimView(ElementView(file, e)));
      if (!name.empty()) {
        out += u"  = ";
        out += Widen(name);
      }
    }
    if (out.size() == start) out += u"(empty)";
    return;
  }
  out += HexText(ElementView(file, e), e.length, kShownBytes);
}

std::u16string ValueText(const DicomFile& file, const DicomElement& e) {
  std::u16string out;
  AppendValueText(file, e, out);
  return out;
}
