// Loading and the text listings alone, from bytes in memory.
#include <cstdint>

#include "dicom/dicom_file.h"
#include "listing/listing.h"
#include "listing/structured_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DicomFile file;
  file.bytes.assign(data, data + size);
  file.fileSize = size;
  if (!LoadDicomBytes(file)) return 0;
  // A listing that ends before the data does must say so.
  if (!file.parseComplete && file.warning.empty()) __builtin_trap();
  TagsText(file, u"C:\\fuzz\\input.dcm");
  if (!file.metaElements.empty()) MetaGroupText(file);
  for (const DicomElement& e : file.elements)
    if (e.HasVr("SQ")) SequenceText(file, e);
  StructuredReport(file);
  return 0;
}
