#pragma once
// PS3.5 data element parsing into the element tree (explicit and implicit VR, both byte orders,
// defined and undefined lengths, sequences, UN sequences, encapsulated pixel data).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"

// How a run of elements is encoded, and where it ends. Built with designated initializers, e.g.
// ParseMode{.explicitVr = false}.
struct ParseMode {
  bool explicitVr = true;      // explicit VR (PS3.5 7.1.2), else implicit VR (7.1.3)
  bool bigEndian = false;      // numbers big endian (PS3.5 7.3)
  bool metaGroupOnly = false;  // the top level ends at the first element outside group 0002
};

constexpr int32_t kMaxSequenceDepth = 24;

// One of the 34 VR codes accepted in explicit VR.
bool IsKnownVr(uint8_t a, uint8_t b);
// Explicit VR codes with a 32-bit length (12-byte header).
bool HasLongLength(const char vr[2]);

bool ParseElements(DicomFile& file, uint64_t& position, uint64_t end, std::vector<DicomElement>& list, ParseMode mode,
                   int32_t depth);
bool ParseSequenceItems(DicomFile& file, DicomElement& sequence, uint64_t& position, uint64_t end, ParseMode mode,
                        int32_t depth, uint32_t length);
