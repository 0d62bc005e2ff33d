#pragma once
// Element values as bytes, numbers and text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/dicom_file.h"

// Trailing spaces and NULs removed, then leading spaces (a leading NUL stays).
std::string TrimValue(std::string_view value);

// The first top-level data set element with the tag, else the first of the meta group.
const DicomElement* FindElement(const DicomFile& file, uint16_t group, uint16_t element);
