#include <string_view>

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

// Appends the one-line form of `text`; true when it was cut at `limit`.
bool AppendPrintable(std::u16string_view text, size_t limit, std::u16string& out) {
  size_t start = out.size();
  for (char16_t c : text) {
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

std::u16string TextValue(const DicomFile& file, const DicomElement& e) {
  std::string_view value = ElementView(file, e);
  size_t n = value.size();
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\0')) --n;
  std::u16string shown;
  // A long value: the shown characters come from its head, so convert the head alone first. The
  // head's last character may be cut inside its byte sequence, which changes at most the last
  // three UTF-16 units; those are dropped before looking.
  constexpr size_t kHeadBytes = 16 * 1024;
  if (n > kHeadBytes) {
    std::u16string head = ElementText(file, e, value.substr(0, kHeadBytes));
    if (head.size() > 4) {
      head.resize(head.size() - 4);
      if (AppendPrintable(head, kShownCharacters, shown)) return shown;
      shown.clear();
    }
  }
  AppendPrintable(ElementText(file, e, value.substr(0, n)), kShownCharacters, shown);
  return shown;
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
  AppendPrintable(text, limit, out);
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

std::u16string ValueText(const DicomFile& file, const DicomElement& e) {
  if (e.encapsulated)
    return FormatText(u"<encapsulated pixel data: %llu fragment(s) incl. offset table, %u bytes>",
                      uint64_t(e.fragments.size()), e.length);
  if (e.HasVr("SQ")) return FormatText(u"<sequence: %llu item(s)>", uint64_t(e.items.size()));
  if (e.length == 0) return u"(empty)";
  if (e.valueOffset > file.DataSize() || e.length > file.DataSize() - e.valueOffset) return u"<truncated>";
  if (e.HasVr("AT")) return TagsValue(file, e);
  for (const char* vr : {"US", "SS", "UL", "SL", "FL", "FD"})
    if (e.HasVr(vr)) return NumbersValue(file, e);
  if (IsTextVr(e)) {
    std::u16string out = TextValue(file, e);
    if (e.HasVr("UI")) {
      std::string_view name = UidName(TrimView(ElementView(file, e)));
      if (!name.empty()) {
        out += u"  = ";
        out += Widen(name);
      }
    }
    if (out.empty()) return u"(empty)";
    return out;
  }
  return HexText(ElementView(file, e), e.length, kShownBytes);
}
