#include <iconv.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {
namespace {

// Windows maps the five bytes that 1252 leaves unassigned to the C1 controls of the same value;
// iconv refuses them, so 1252 is a table here.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string Cp1252ToWide(const char* bytes, size_t count) {
  std::u16string out(count, u'\0');
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = uint8_t(bytes[i]);
    out[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
  }
  return out;
}

const char* IconvName(uint32_t codePage) {
  switch (codePage) {
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28605: return "ISO-8859-15";
    case 20932: return "EUC-JP";
    case 932: return "CP932";
    case 874: return "CP874";
    case 65001: return "UTF-8";
    case 54936: return "GB18030";
    case 936: return "CP936";
    case 949: return "CP949";
    case 0: return "UTF-8";  // the ANSI code page of this platform
    default: return nullptr;
  }
}

// Converts with iconv; invalid sequences become U+FFFD one byte at a time, as the Windows
// conversion replaces them. False when iconv does not know the code page.
bool IconvToWide(uint32_t codePage, const char* bytes, size_t count, std::u16string& out) {
  const char* name = IconvName(codePage);
  if (!name) return false;
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == iconv_t(-1)) return false;
  out.clear();
  std::string buffer(count * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes);
  size_t inLeft = count;
  while (inLeft > 0) {
    char* o = buffer.data();
    size_t oLeft = buffer.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    size_t produced = buffer.size() - oLeft;
    for (size_t i = 0; i + 1 < produced; i += 2) out += char16_t(uint8_t(buffer[i]) | uint8_t(buffer[i + 1]) << 8);
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (an incomplete sequence at the end): replace one byte and go on. glibc's
      // CP949 may report EILSEQ for a pair it has already consumed (A2 E8): nothing is left then.
      out += u'\xFFFD';
      if (inLeft == 0) break;
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return true;
}

}  // namespace

std::u16string AnsiToWide(const char* text) {
  if (!text) return {};
  return Utf8ToWide(std::string_view(text, std::strlen(text)));
}

void WideToAnsiField(std::u16string_view text, char* field, size_t fieldSize) {
  if (fieldSize == 0) return;
  std::string utf8 = WideToUtf8(text);
  size_t copy = utf8.size();
  if (copy > fieldSize - 1) {
    // Cut before the character the field's end falls in, never between its bytes.
    copy = fieldSize - 1;
    while (copy > 0 && (uint8_t(utf8[copy]) & 0xC0) == 0x80) --copy;
  }
  std::memcpy(field, utf8.data(), copy);
  field[copy] = 0;
}

size_t CodePageMeasure(uint32_t codePage, const char* bytes, size_t count) {
  if (count == 0) return 0;
  if (codePage == 1252) return count;
  std::u16string out;
  if (!IconvToWide(codePage, bytes, count, out)) return 0;
  return out.size();
}

std::u16string CodePageConvert(uint32_t codePage, const char* bytes, size_t count) {
  if (count == 0) return {};
  if (codePage == 1252) return Cp1252ToWide(bytes, count);
  std::u16string out;
  if (!IconvToWide(codePage, bytes, count, out)) return {};
  return out;
}

namespace {

// The code point at text[i] and the 16-bit units it takes: a pair of surrogates joined, a lone
// surrogate as U+FFFD, as Windows converts it.
uint32_t CodePointAt(std::u16string_view text, size_t i, size_t& units) {
  uint32_t c = text[i];
  units = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    units = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

}  // namespace

std::string WideToUtf8(std::u16string_view text) {
  // Measured first, then written in place: one allocation whatever the length.
  size_t length = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < 0x80) {
      ++length;
      ++i;
      continue;
    }
    size_t units = 1;
    const uint32_t c = CodePointAt(text, i, units);
    length += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    i += units;
  }
  std::string out(length, '\0');
  char* o = out.data();
  for (size_t i = 0; i < text.size();) {
    if (text[i] < 0x80) {
      *o++ = char(text[i++]);
      continue;
    }
    size_t units = 1;
    const uint32_t c = CodePointAt(text, i, units);
    i += units;
    if (c < 0x800) {
      *o++ = char(0xC0 | c >> 6);
      *o++ = char(0x80 | (c & 63));
    } else if (c < 0x10000) {
      *o++ = char(0xE0 | c >> 12);
      *o++ = char(0x80 | (c >> 6 & 63));
      *o++ = char(0x80 | (c & 63));
    } else {
      *o++ = char(0xF0 | c >> 18);
      *o++ = char(0x80 | (c >> 12 & 63));
      *o++ = char(0x80 | (c >> 6 & 63));
      *o++ = char(0x80 | (c & 63));
    }
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = uint8_t(text[i]);
    uint32_t c = 0;
    size_t need = 0;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 31;
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 15;
      need = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 7;
      need = 3;
    } else {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < text.size(); ++j) {
      uint8_t t = uint8_t(text[i + j]);
      if ((t & 0xC0) != 0x80) break;
      c = c << 6 | (t & 63);
    }
    bool overlong = (need == 2 && c < 0x800) || (need == 3 && (c < 0x10000 || c > 0x10FFFF));
    if (j <= need || overlong || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
      i += j > 1 ? j : 1;
      continue;
    }
    i += need + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

}  // namespace platform
