#include "dicom/values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/byte_reader.h"
#include "dicom/code_extensions.h"
#include "platform/platform.h"

namespace {

// PS3.5 6.2: the VRs whose character repertoire is the Specific Character Set's.
bool FollowsCharacterSet(const DicomElement& e) {
  for (const char* vr : {"PN", "LO", "LT", "SH", "ST", "UC", "UT"})
    if (e.HasVr(vr)) return true;
  return false;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The "C" locale's atof: leading white space, a sign, then the longest prefix that is a decimal
// number (digits, point, digits, exponent), a hexadecimal number or inf/nan; 0 when none is.
// Written out rather than calling the C library, whose locale the host process may have changed.
double DecimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  double magnitude = 0;
  if (rest.size() >= 3 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
      (IsHexDigit(rest[2]) || (rest[2] == '.' && rest.size() >= 4 && IsHexDigit(rest[3])))) {
    auto r = std::from_chars(rest.data() + 2, rest.data() + rest.size(), magnitude, std::chars_format::hex);
    if (r.ec == std::errc::result_out_of_range) magnitude = std::numeric_limits<double>::infinity();
    return negative ? -magnitude : magnitude;
  }
  size_t j = 0, integerDigits = 0, leadingZeros = 0;
  bool nonZeroSeen = false, anyDigit = false;
  while (j < rest.size() && IsDigit(rest[j])) {
    if (rest[j] != '0') nonZeroSeen = true;
    if (nonZeroSeen) ++integerDigits;
    anyDigit = true;
    ++j;
  }
  if (j < rest.size() && rest[j] == '.') {
    ++j;
    while (j < rest.size() && IsDigit(rest[j])) {
      if (rest[j] != '0') nonZeroSeen = true;
      if (!nonZeroSeen) ++leadingZeros;
      anyDigit = true;
      ++j;
    }
  }
  if (!anyDigit) {
    // No digits: only "inf", "infinity" and "nan" remain, which from_chars reads as strtod does.
    if (rest.empty() || !(rest[0] == 'i' || rest[0] == 'I' || rest[0] == 'n' || rest[0] == 'N')) return 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
    if (r.ec != std::errc()) return 0;
    return negative ? -magnitude : magnitude;
  }
  int64_t exponent = 0;
  if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
    size_t k = j + 1;
    bool expNegative = false;
    if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) expNegative = rest[k++] == '-';
    if (k < rest.size() && IsDigit(rest[k])) {
      while (k < rest.size() && IsDigit(rest[k])) {
        if (exponent < 100000) exponent = exponent * 10 + (rest[k] - '0');
        ++k;
      }
      if (expNegative) exponent = -exponent;
      j = k;
    }
  }
  auto r = std::from_chars(rest.data(), rest.data() + j, magnitude, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as strtod's HUGE_VAL and 0.
    int64_t order = integerDigits > 0 ? int64_t(integerDigits) + exponent : exponent - int64_t(leadingZeros);
    magnitude = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    magnitude = 0;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::string_view TrimView(std::string_view value) {
  size_t n = value.size();
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\0')) --n;
  size_t first = 0;
  while (first < n && value[first] == ' ') ++first;
  return value.substr(first, n - first);
}

std::string TrimValue(std::string_view value) { return std::string(TrimView(value)); }

const DicomElement* FindElement(const std::vector<DicomElement>& elements, uint16_t group, uint16_t element) {
  for (const DicomElement& e : elements)
    if (e.group == group && e.element == element) return &e;
  return nullptr;
}

const DicomElement* FindElement(const DicomFile& file, uint16_t group, uint16_t element) {
  if (const DicomElement* e = FindElement(file.elements, group, element)) return e;
  return FindElement(file.metaElements, group, element);
}

std::string_view ElementView(const DicomFile& file, const DicomElement& element) {
  if (element.encapsulated || element.valueOffset > file.DataSize()) return {};
  const uint64_t remaining = file.DataSize() - element.valueOffset;
  const uint64_t count =
      file.ResidentLength(element.valueOffset, element.length < remaining ? element.length : remaining);
  if (count == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(file.Resident(element.valueOffset, count)), size_t(count));
}

bool ReadElementValue(const DicomFile& file, const DicomElement& element, ByteBuffer& out) {
  out.clear();
  if (element.encapsulated) return false;
  DataReader reader(file);
  return reader.Append(element.valueOffset, element.length, out);
}

std::string ElementBytes(const DicomFile& file, const DicomElement& element) {
  return std::string(ElementView(file, element));
}

std::vector<double> ElementNumbers(const DicomFile& file, const DicomElement* element, size_t maxValues,
                                   uint64_t& total) {
  std::vector<double> numbers;
  total = 0;
  if (!element || element->encapsulated) return numbers;
  if (element->valueOffset > file.DataSize() || element->length > file.DataSize() - element->valueOffset)
    return numbers;
  const DicomElement& e = *element;
  // A long value the open left in the file is read for the values asked for.
  ByteBuffer read;
  std::string_view value = ElementView(file, e);
  if (e.HasVr("DS") || e.HasVr("IS")) {
    if (value.size() < e.length) {
      if (!ReadElementValue(file, e, read)) return numbers;
      value = std::string_view(reinterpret_cast<const char*>(read.data()), read.size());
    }
    std::string_view text = TrimView(value);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\\', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = TrimView(text.substr(start, end - start));
      if (!part.empty()) {
        if (numbers.size() < maxValues) numbers.push_back(DecimalValue(part));
        ++total;
      }
      start = end + 1;
    }
    return numbers;
  }
  size_t width = 0;
  if (e.HasVr("US") || e.HasVr("OW") || e.HasVr("SS"))
    width = 2;
  else if (e.HasVr("UL") || e.HasVr("SL") || e.HasVr("FL"))
    width = 4;
  else if (e.HasVr("FD"))
    width = 8;
  else
    return numbers;
  total = e.length / width;
  uint64_t count = total < maxValues ? total : maxValues;
  numbers.reserve(size_t(count));
  if (value.size() < count * width) {
    DataReader reader(file);
    if (!reader.Append(e.valueOffset, count * width, read)) {
      total = 0;
      return numbers;
    }
    value = std::string_view(reinterpret_cast<const char*>(read.data()), read.size());
  }
  ByteReader r{reinterpret_cast<const uint8_t*>(value.data()), value.size()};
  bool big = DicomFile::ValueBigEndian(e);
  for (uint64_t i = 0; i < count; ++i) {
    size_t pos = size_t(i * width);
    if (e.HasVr("US") || e.HasVr("OW")) {
      numbers.push_back(r.U16(pos, big));
    } else if (e.HasVr("SS")) {
      numbers.push_back(int16_t(r.U16(pos, big)));
    } else if (e.HasVr("UL")) {
      numbers.push_back(r.U32(pos, big));
    } else if (e.HasVr("SL")) {
      numbers.push_back(int32_t(r.U32(pos, big)));
    } else if (e.HasVr("FL")) {
      uint32_t bits = r.U32(pos, big);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      numbers.push_back(f);
    } else {
      uint64_t bits = r.U64(pos, big);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      numbers.push_back(d);
    }
  }
  return numbers;
}

std::vector<double> ElementNumbers(const DicomFile& file, const DicomElement* element) {
  uint64_t total = 0;
  return ElementNumbers(file, element, std::numeric_limits<size_t>::max(), total);
}

const ItemCharset* ItemCharsetAt(const DicomFile& file, uint64_t position) {
  const std::vector<ItemCharset>& all = file.itemCharsets;
  if (all.empty()) return nullptr;
  auto after =
      std::upper_bound(all.begin(), all.end(), position, [](uint64_t p, const ItemCharset& c) { return p < c.begin; });
  if (after == all.begin()) return nullptr;
  // The last item that begins at or before the position, else the items around it, innermost first.
  for (int32_t i = int32_t(after - all.begin()) - 1; i >= 0; i = all[size_t(i)].enclosing)
    if (position < all[size_t(i)].end) return &all[size_t(i)];
  return nullptr;
}

uint32_t ElementCodePage(const DicomFile& file, const DicomElement& element) {
  if (!FollowsCharacterSet(element)) return 1252;
  const ItemCharset* own = ItemCharsetAt(file, element.offset);
  return own ? own->codePage : file.codePage;
}

std::u16string ElementString(const DicomFile& file, const DicomElement& element) {
  std::string_view value = ElementView(file, element);
  size_t n = value.size();
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\0')) --n;
  return ElementText(file, element, value.substr(0, n));
}

std::u16string ElementText(const DicomFile& file, const DicomElement& element, std::string_view bytes) {
  const ItemCharset* own = ItemCharsetAt(file, element.offset);
  const std::string_view terms = own ? own->codeExtensions : file.codeExtensions;
  const uint32_t codePage = own ? own->codePage : file.codePage;
  if (terms.empty() || !FollowsCharacterSet(element)) return CodePageToWide(ElementCodePage(file, element), bytes);
  TextDelimiters delimiters;
  // LT, ST and UT hold one value, in which a backslash is a character (PS3.5 6.2).
  delimiters.backslash = !(element.HasVr("LT") || element.HasVr("ST") || element.HasVr("UT"));
  delimiters.personName = element.HasVr("PN");
  return DecodeCodeExtensions(terms.substr(0, terms.find('\\')), codePage, bytes, delimiters);
}

std::string WideToUtf8(std::u16string_view text) {
  if (text.empty()) return {};
  return platform::WideToUtf8(text);
}

int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

double FirstNumber(const DicomFile& file, const std::vector<DicomElement>& elements, uint16_t element,
                   double defaultValue) {
  const DicomElement* e = FindElement(elements, 0x0028, element);
  if (!e) return defaultValue;
  uint64_t total = 0;
  std::vector<double> numbers = ElementNumbers(file, e, 1, total);
  return numbers.empty() ? defaultValue : numbers[0];
}

int32_t FirstInteger(const DicomFile& file, uint16_t group, uint16_t element) {
  uint64_t total = 0;
  std::vector<double> numbers = ElementNumbers(file, FindElement(file, group, element), 1, total);
  return numbers.empty() ? 0 : TruncateToInt32(numbers[0]);
}
