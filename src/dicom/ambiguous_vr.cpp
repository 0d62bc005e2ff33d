#include <vector>

#include "dicom/post_parse.h"
#include "dicom/values.h"
#include "dictionary/tag_dictionary.h"

namespace {

void SetVr(DicomElement& e, const char* vr) {
  e.vr[0] = vr[0];
  e.vr[1] = vr[1];
  e.vr[2] = 0;
}

// The data sets that enclose an element, innermost last: an attribute that governs the VR of
// another is looked for in the element's own item first, then outwards (a LUT or a functional
// group item inherits the image's Pixel Representation).
using Levels = std::vector<const std::vector<DicomElement>*>;

const DicomElement* Nearest(const Levels& levels, uint16_t group, uint16_t element) {
  for (auto level = levels.rbegin(); level != levels.rend(); ++level)
    if (const DicomElement* e = FindElement(**level, group, element)) return e;
  return nullptr;
}

bool FirstNumberOf(const DicomFile& file, const DicomElement* e, double& value) {
  uint64_t total = 0;
  std::vector<double> numbers = ElementNumbers(file, e, 1, total);
  if (numbers.empty()) return false;
  value = numbers[0];
  return true;
}

// LUT and palette descriptors: PS3.3 C.7.6.3.1.5 and C.11.1.1.1 read their first and third
// values as unsigned whatever the Pixel Representation, so they stay US.
bool IsLutDescriptor(uint16_t group, uint16_t element) {
  return group == 0x0028 && (element == 0x3002 || element == 0x1100 || (element >= 0x1101 && element <= 0x1103) ||
                             (element >= 0x1111 && element <= 0x1113));
}

void Resolve(const DicomFile& file, std::vector<DicomElement>& elements, Levels& levels) {
  levels.push_back(&elements);
  for (DicomElement& e : elements) {
    if (e.HasVr("SQ")) {
      for (SequenceItem& item : e.items) Resolve(file, item.elements, levels);
      continue;
    }
    if (!e.vrFromDictionary) continue;
    const DictionaryEntry* row = LookupTag(e.group, e.element);
    if (!row || row->choice == VrChoice::single || !e.HasVr(row->vr)) continue;
    double value = 0;
    switch (row->choice) {
      case VrChoice::usOrSs:
        // PS3.5 A.1: the VR follows Pixel Representation (0028,0103), 1 meaning two's complement.
        if (!IsLutDescriptor(e.group, e.element) && FirstNumberOf(file, Nearest(levels, 0x0028, 0x0103), value))
          SetVr(e, value == 1 ? "SS" : "US");
        break;
      case VrChoice::obOrOw:
        if (e.group == 0x5400) {
          // Waveform values are OB for 8-bit samples, OW above (PS3.3 C.10.9.1.5).
          if (FirstNumberOf(file, FindElement(elements, 0x5400, 0x1004), value)) SetVr(e, value > 8 ? "OW" : "OB");
        } else {
          // PS3.5 A.1: in Implicit VR Little Endian pixel, overlay and curve data are OW.
          SetVr(e, "OW");
        }
        break;
      case VrChoice::usOrOw:
        // The first LUT Descriptor value counts the LUT's entries: one entry is a US value, a
        // table of more (0 meaning 65536) is OW.
        if (FirstNumberOf(file, FindElement(elements, 0x0028, e.element == 0x1200 ? 0x1100 : 0x3002), value))
          SetVr(e, value == 1 ? "US" : "OW");
        break;
      case VrChoice::single: break;
    }
  }
  levels.pop_back();
}

}  // namespace

void ResolveAmbiguousVrs(DicomFile& file) {
  // In explicit VR the file states every VR but those inside UN sequences, whose items are
  // implicit VR (PS3.5 6.2.2): they are resolved as an implicit VR file's are.
  Levels levels;
  Resolve(file, file.elements, levels);
}
