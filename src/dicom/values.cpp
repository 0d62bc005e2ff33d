#include "dicom/values.h"

std::string TrimValue(std::string_view value) {
  size_t n = value.size();
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\0')) --n;
  size_t first = 0;
  while (first < n && value[first] == ' ') ++first;
  return std::string(value.substr(first, n - first));
}

const DicomElement* FindElement(const DicomFile& file, uint16_t group, uint16_t element) {
  for (const DicomElement& e : file.elements)
    if (e.group == group && e.element == element) return &e;
  for (const DicomElement& e : file.metaElements)
    if (e.group == group && e.element == element) return &e;
  return nullptr;
}
