#pragma once
// Element values as bytes, numbers and text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/code_extensions.h"  // CodePageToWide
#include "dicom/dicom_file.h"

// Trailing spaces and NULs removed, then leading spaces (a leading NUL stays).
std::string TrimValue(std::string_view value);
// TrimValue without a copy: a view into `value`.
std::string_view TrimView(std::string_view value);

// The first element of `elements` with the tag, not looking into sequences; null when there is none.
const DicomElement* FindElement(const std::vector<DicomElement>& elements, uint16_t group, uint16_t element);

// The first top-level data set element with the tag, else the first of the meta group.
const DicomElement* FindElement(const DicomFile& file, uint16_t group, uint16_t element);

// The value bytes as they lie in the file, without a copy: empty for an encapsulated element or
// a value that starts beyond the data, else cut to the bytes that remain. Of a long value that
// the open left in the file (see DicomFile::bytes) this is only the head held in memory: what
// needs the whole value reads it with ReadElementValue.
std::string_view ElementView(const DicomFile& file, const DicomElement& element);

// The whole value into `out`, from memory or the file; false for an encapsulated element, a
// value that passes the end of the data, or a file that cannot be read as it was opened.
bool ReadElementValue(const DicomFile& file, const DicomElement& element, ByteBuffer& out);

// ElementView as a string of its own, untrimmed.
std::string ElementBytes(const DicomFile& file, const DicomElement& element);

// Every whole value of a binary number VR (US, OW, SS, UL, SL, FL, FD) in the element's byte
// order, or of a decimal string (DS, IS); empty for other VRs, for nothing, for an encapsulated
// element and for a value that is not wholly present.
std::vector<double> ElementNumbers(const DicomFile& file, const DicomElement* element);

// The same as ElementNumbers, but at most `maxValues` of them; `total` receives how many values
// the element holds, so that a huge array costs no more than the values asked for.
std::vector<double> ElementNumbers(const DicomFile& file, const DicomElement* element, size_t maxValues,
                                   uint64_t& total);

// The character set of the innermost item around `position` that has one of its own, or null.
const ItemCharset* ItemCharsetAt(const DicomFile& file, uint64_t position);

// The code page an element's text is in: for the VRs that follow the Specific Character Set (PN,
// LO, LT, SH, ST, UC, UT), that of the innermost item around it with one of its own, else the
// file's; 1252 for the others.
uint32_t ElementCodePage(const DicomFile& file, const DicomElement& element);

// The value as display text: trailing spaces and NULs removed (leading spaces kept), converted
// by ElementText.
std::u16string ElementString(const DicomFile& file, const DicomElement& element);

// Bytes of an element's value (all of it or its head) as text: from ElementCodePage, or, when the
// file's Specific Character Set uses ISO 2022 code extensions and the VR follows it, with its
// escape sequences decoded.
std::u16string ElementText(const DicomFile& file, const DicomElement& element, std::string_view bytes);

// UTF-16 to UTF-8, without byte order mark.
std::string WideToUtf8(std::u16string_view text);

// A double truncated toward zero into 32 bits; saturates at the ends of the range, NaN gives 0.
int32_t TruncateToInt32(double value);

// The first number of the first element (0028,`element`) in `elements`, or `defaultValue`.
double FirstNumber(const DicomFile& file, const std::vector<DicomElement>& elements, uint16_t element,
                   double defaultValue);

// The first number of FindElement(group, element), truncated toward zero; 0 when there is none.
int32_t FirstInteger(const DicomFile& file, uint16_t group, uint16_t element);
