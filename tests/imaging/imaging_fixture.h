#pragma once
// Small DICOM files built in code for the imaging tests.
#include <cstdint>
#include <string>

#include "dicom/dicom_file.h"
#include "support/dicom_writer.h"

namespace imaging_test {

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";

// Loads a PS3.10 file made of a preamble for `transferSyntax` and the data set `body`.
inline DicomFile LoadBody(const ByteBuffer& body, const std::string& transferSyntax = kExplicitLittle) {
  DicomFile file;
  file.bytes = testing_dicom::Concat(testing_dicom::Preamble(transferSyntax), body);
  file.fileSize = file.bytes.size();
  LoadDicomBytes(file);
  return file;
}

}  // namespace imaging_test
