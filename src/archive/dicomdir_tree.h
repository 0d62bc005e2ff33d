#pragma once
// A patient CD as its DICOMDIR describes it (PS3.10 Media Storage Directory, PS3.3 F.3 and F.5):
// Patients\ holds a folder per PATIENT record, a folder per STUDY below it, a folder per SERIES
// below that, and in each series the files its records reference, listed as those files
// themselves. Records that reference a file outside that hierarchy go to Patients\Other\.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_handle.h"
#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"

// One file a directory record references, as the open found it beside the DICOMDIR.
struct ReferencedFile {
  std::u16string name;  // the entry: Patients\...\IM000001.dcm
  std::u16string path;  // the file
  uint64_t size = 0;
  uint64_t lastWriteStamp = 0;
  uint32_t headerTime = 0;
};

struct DicomdirTree {
  std::vector<ReferencedFile> files;  // in listing order
  uint32_t patients = 0;
  uint32_t studies = 0;
  uint32_t series = 0;
  // Referenced files that do not exist: not listed.
  uint32_t missing = 0;
  std::u16string firstMissing;  // its Referenced File ID, components joined by '\'
  // What was refused or could not be followed (unsafe components, offsets that point nowhere or
  // loop, records placed by sequence order): how many, and the first in words.
  uint32_t problems = 0;
  std::u16string firstProblem;
};

// A Media Storage Directory: Media Storage SOP Class 1.2.840.10008.1.3.10 in the meta group, or a
// Directory Record Sequence (0004,1220) at the top level.
bool IsMediaStorageDirectory(const DicomFile& file);

// The records of the directory `file`, opened from `dicomdirPath`, as the tree; every file they
// reference is looked at (its size and time), never opened. Bounded by the records: each is
// visited at most once whatever its offsets say.
DicomdirTree ReadDicomdirTree(const DicomFile& file, const std::u16string& dicomdirPath);

// The lines the Tags.txt header gets for the tree, each ending in CR LF.
std::u16string DicomdirHeaderLines(const DicomdirTree& tree);

// One entry per referenced file, with the file's own size and time; the files' names and paths
// move into the entries.
void AddDicomdirEntries(ArchiveHandle& handle, DicomdirTree&& tree);

// `text` made fit to be one component of a file name on Windows and elsewhere (the rules are in
// the README); empty when nothing usable remains.
std::u16string FileNameComponent(std::u16string_view text);

// Whether one component of a Referenced File ID (0004,1500) may be followed: a plain name, never
// empty, ".", "..", a device name, or anything with a separator, a drive colon or a control.
bool IsSafeFileIdComponent(std::string_view component);

// A referenced file's bytes, read at extraction in pieces with progress; the file is opened for
// that call only. A file whose size or last-write time changed since the open fails as a read
// error (the DicomFile's `dataReadFailed`).
struct ReferencedFileProducer {
  const ArchiveHandle* handle = nullptr;
  std::u16string path;
  uint64_t size = 0;
  uint64_t lastWriteStamp = 0;
  bool operator()(ByteBuffer& out) const;
};
