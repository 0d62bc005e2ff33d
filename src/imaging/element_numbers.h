#pragma once
// Interim number and byte access for the imaging code, with the meaning of the value-access
// functions of dicom/values.h; replaced by those once they are available.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "dicom/dicom_file.h"
#include "dicom/values.h"

namespace imaging_values {

// Truncation toward zero that saturates at the ends of the 32-bit range; NaN gives 0.
inline int32_t SaturatedInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

inline std::string ElementBytes(const DicomFile& file, const DicomElement& e) {
  if (e.encapsulated || e.valueOffset > file.bytes.size()) return {};
  size_t n = std::min<size_t>(e.length, file.bytes.size() - e.valueOffset);
  return std::string(reinterpret_cast<const char*>(file.bytes.data()) + e.valueOffset, n);
}

inline std::vector<double> ElementNumbers(const DicomFile& file, const DicomElement* e) {
  std::vector<double> out;
  if (!e || e->encapsulated || e->valueOffset > file.bytes.size() || e->length > file.bytes.size() - e->valueOffset)
    return out;
  ByteReader r{file.bytes.data() + e->valueOffset, e->length};
  bool be = file.bigEndian;
  if (e->HasVr("US") || e->HasVr("OW")) {
    for (size_t i = 0; i + 2 <= e->length; i += 2) out.push_back(r.U16(i, be));
  } else if (e->HasVr("SS")) {
    for (size_t i = 0; i + 2 <= e->length; i += 2) out.push_back(int16_t(r.U16(i, be)));
  } else if (e->HasVr("UL")) {
    for (size_t i = 0; i + 4 <= e->length; i += 4) out.push_back(r.U32(i, be));
  } else if (e->HasVr("SL")) {
    for (size_t i = 0; i + 4 <= e->length; i += 4) out.push_back(int32_t(r.U32(i, be)));
  } else if (e->HasVr("FL")) {
    for (size_t i = 0; i + 4 <= e->length; i += 4) {
      uint32_t bits = r.U32(i, be);
      float f;
      std::memcpy(&f, &bits, 4);
      out.push_back(f);
    }
  } else if (e->HasVr("FD")) {
    for (size_t i = 0; i + 8 <= e->length; i += 8) {
      uint64_t bits = r.U64(i, be);
      double d;
      std::memcpy(&d, &bits, 8);
      out.push_back(d);
    }
  } else if (e->HasVr("DS") || e->HasVr("IS")) {
    std::string text = TrimValue(imaging_values::ElementBytes(file, *e));
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\\', start);
      if (end == std::string::npos) end = text.size();
      std::string part = TrimValue(std::string_view(text).substr(start, end - start));
      if (!part.empty()) out.push_back(std::strtod(part.c_str(), nullptr));
      start = end + 1;
    }
  }
  return out;
}

inline double FirstNumber(const DicomFile& file, const std::vector<DicomElement>& elements, uint16_t element,
                          double defaultValue) {
  for (const DicomElement& e : elements)
    if (e.group == 0x0028 && e.element == element) {
      std::vector<double> numbers = imaging_values::ElementNumbers(file, &e);
      return numbers.empty() ? defaultValue : numbers[0];
    }
  return defaultValue;
}

inline int32_t FirstInteger(const DicomFile& file, uint16_t group, uint16_t element) {
  std::vector<double> numbers = imaging_values::ElementNumbers(file, FindElement(file, group, element));
  return numbers.empty() ? 0 : SaturatedInt32(numbers[0]);
}

}  // namespace imaging_values
