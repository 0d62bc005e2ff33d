#pragma once
// Structured reports (DICOM PS3.3 C.17.3, SR Document Content Module): the content tree as text,
// one content item a line, indented by depth. Values are shown as the listings show them (same
// character set decoding, same one-line cut); by-reference relationships (PS3.3 C.17.3.2.5) are
// printed as the identifier they name and never followed, so cyclic references cost nothing.
#include <cstdint>
#include <string>

#include "dicom/dicom_file.h"

// Content items nested deeper than this below the root are left out, with a line that says so.
constexpr int32_t kMaxContentDepth = 16;

struct StructuredReportText {
  bool present = false;  // the data set is an SR document: a Value Type and a Content Sequence at its top level
  bool cut = false;      // content nested deeper than kMaxContentDepth was left out
  std::u16string text;   // UTF-16, "\r\n" line ends
};

// The document's head (title, flags, verifying observers, content date and time, template,
// patient, study and series) and its content tree. Never fails: a damaged item gets a mark in
// angle brackets on its line and the tree goes on.
StructuredReportText StructuredReport(const DicomFile& file);

// The line Tags.txt's header carries when the report's tree was cut.
constexpr char16_t kStructuredReportCutWarning[] =
    u"Structured report content nested deeper than 16 levels - Documents\\StructuredReport.txt stops there";
