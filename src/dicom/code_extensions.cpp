#include "dicom/code_extensions.h"

#include "dictionary/character_sets.h"
#include "platform/platform.h"

namespace {

constexpr char kEscape = 0x1B;
constexpr char16_t kReplacement = 0xFFFD;

// Bytes waiting to be converted through one code page, so that a run of text costs one
// conversion. Direct characters (ASCII, half-width katakana, replacements) flush the run first.
class Output {
 public:
  explicit Output(std::u16string& text) : text_(text) {}

  void Run(uint32_t codePage, std::string_view bytes) {
    if (codePage != codePage_) Flush();
    codePage_ = codePage;
    run_ += bytes;
  }
  void Direct(char16_t c) {
    Flush();
    text_ += c;
  }
  void Flush() {
    if (run_.empty()) return;
    text_ += CodePageToWide(codePage_, run_);
    run_.clear();
  }

 private:
  std::u16string& text_;
  std::string run_;
  uint32_t codePage_ = 0;
};

bool InRange(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// One JIS X 0212 character through the EUC-JP code page. A platform whose EUC-JP lacks the 0x8F
// plane (Wine's code page 20932) reads the three bytes as more than one character: replaced.
void JisX0212(Output& out, uint32_t codePage, uint8_t a, uint8_t b) {
  const char euc[3] = {char(0x8F), char(a | 0x80), char(b | 0x80)};
  std::u16string c = CodePageToWide(codePage, std::string_view(euc, 3));
  if (c.size() == 1 && c[0] != 0x8F && c[0] != kReplacement && c[0] != u'?')
    out.Direct(c[0]);
  else
    out.Direct(kReplacement);
}

}  // namespace

std::u16string CodePageToWide(uint32_t codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  size_t measured = platform::CodePageMeasure(codePage, bytes.data(), bytes.size());
  if (measured > 0 || codePage == 1252) return platform::CodePageConvert(codePage, bytes.data(), bytes.size());
  return platform::CodePageConvert(1252, bytes.data(), bytes.size());
}

std::u16string DecodeCodeExtensions(std::string_view firstTerm, uint32_t fallbackCodePage, std::string_view bytes,
                                    TextDelimiters delimiters) {
  const InitialSets initial = CharsetInitialSets(firstTerm);
  // A value that never switches sets and has no G1 set to start in reads as the file's code page
  // alone, as it would without code extensions.
  if (initial.g1.set == CodedSet::none && bytes.find(kEscape) == std::string_view::npos)
    return CodePageToWide(fallbackCodePage, bytes);
  Designation g0 = initial.g0, g1 = initial.g1;
  std::u16string text;
  text.reserve(bytes.size());
  Output out(text);
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = uint8_t(bytes[i]);
    if (b == uint8_t(kEscape)) {
      // ESC, intermediate bytes 0x20-0x2F, a final byte 0x30-0x7E (ISO/IEC 2022 13.1).
      size_t end = i + 1;
      while (end < n && InRange(uint8_t(bytes[end]), 0x20, 0x2F)) ++end;
      const bool whole = end < n && InRange(uint8_t(bytes[end]), 0x30, 0x7E);
      const Designation* d = whole ? FindDesignation(bytes.substr(i + 1, end + 1 - (i + 1))) : nullptr;
      if (d && d->escape.size() == end - i) {
        (d->graphicSet == 0 ? g0 : g1) = *d;
        i = end + 1;
      } else {
        // An unknown designation is skipped whole; a cut one up to where it stops.
        out.Direct(kReplacement);
        i = whole ? end + 1 : end;
      }
      continue;
    }
    const bool doubleByteG0 = g0.set == CodedSet::jisX0208 || g0.set == CodedSet::jisX0212;
    const bool delimiter =
        b < 0x20 ||
        (!doubleByteG0 && ((delimiters.backslash && b == '\\') || (delimiters.personName && (b == '^' || b == '='))));
    if (delimiter) {
      g0 = initial.g0;
      g1 = initial.g1;
      out.Direct(char16_t(b));
      ++i;
      continue;
    }
    if (b < 0x80) {
      if (!doubleByteG0 || b == 0x20 || b == 0x7F) {
        out.Direct(char16_t(b));
        ++i;
        continue;
      }
      // A 94x94 set in G0: two bytes 0x21-0x7E per character.
      if (i + 1 >= n || !InRange(uint8_t(bytes[i + 1]), 0x21, 0x7E)) {
        out.Direct(kReplacement);
        ++i;
        continue;
      }
      const uint8_t second = uint8_t(bytes[i + 1]);
      if (g0.set == CodedSet::jisX0208) {
        const char euc[2] = {char(b | 0x80), char(second | 0x80)};
        out.Run(g0.codePage, std::string_view(euc, 2));
      } else {
        JisX0212(out, g0.codePage, b, second);
      }
      i += 2;
      continue;
    }
    switch (g1.set) {
      case CodedSet::jisKatakana:
        out.Direct(InRange(b, 0xA1, 0xDF) ? char16_t(0xFF61 + (b - 0xA1)) : kReplacement);
        ++i;
        break;
      case CodedSet::doubleByteG1:
        if (InRange(b, 0xA1, 0xFE) && i + 1 < n && InRange(uint8_t(bytes[i + 1]), 0xA1, 0xFE)) {
          out.Run(g1.codePage, bytes.substr(i, 2));
          i += 2;
        } else {
          out.Direct(kReplacement);
          ++i;
        }
        break;
      case CodedSet::singleByte:
        out.Run(g1.codePage, bytes.substr(i, 1));
        ++i;
        break;
      default: {
        // No set in G1: the file's code page reads the stretch up to the next escape sequence or
        // delimiter, so that a multi-byte code page keeps its trail bytes below 0x80.
        size_t end = i + 1;
        if (!doubleByteG0) {
          while (end < n) {
            const uint8_t c = uint8_t(bytes[end]);
            if (c < 0x20 || (delimiters.backslash && c == '\\') || (delimiters.personName && (c == '^' || c == '=')))
              break;
            ++end;
          }
        }
        out.Run(fallbackCodePage, bytes.substr(i, end - i));
        i = end;
        break;
      }
    }
  }
  out.Flush();
  return text;
}
