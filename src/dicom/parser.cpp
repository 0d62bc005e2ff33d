#include "dicom/parser.h"

#include "base/byte_reader.h"
#include "base/format_text.h"
#include "dictionary/tag_dictionary.h"

namespace {

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimitation = 0xE00D;
constexpr uint16_t kSequenceDelimitation = 0xE0DD;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

ByteReader Reader(const DicomFile& file) { return ByteReader{file.bytes.data(), file.bytes.size()}; }

// Messages that replace an earlier warning, and messages kept only while none was recorded.
void ReplaceWarning(DicomFile& file, std::u16string message) { file.warning = std::move(message); }
void KeepFirstWarning(DicomFile& file, std::u16string message) {
  if (file.warning.empty()) file.warning = std::move(message);
}

void SetVr(DicomElement& e, const char* vr) {
  e.vr[0] = vr[0];
  e.vr[1] = vr[1];
  e.vr[2] = 0;
}

// Encapsulated pixel data (PS3.5 A.4): items of fragments up to the Sequence Delimitation Item.
bool ParseFragments(DicomFile& file, DicomElement& e, size_t& position, size_t end, ParseMode mode) {
  ByteReader r = Reader(file);
  e.encapsulated = true;
  size_t p = e.valueOffset;
  bool ok = true;
  while (p <= end && end - p >= 8) {
    uint16_t group = r.U16(p, mode.bigEndian), element = r.U16(p + 2, mode.bigEndian);
    uint32_t length = r.U32(p + 4, mode.bigEndian);
    if (group != kItemGroup || (element != kItem && element != kSequenceDelimitation)) {
      ReplaceWarning(file, FormatText(u"Bad encapsulated pixel data item at offset %llu", uint64_t(p)));
      ok = false;
      break;
    }
    if (element == kSequenceDelimitation) {
      p += 8;
      break;
    }
    p += 8;
    if (length == kUndefinedLength || length > end - p) {
      ReplaceWarning(file, u"Truncated pixel data");
      length = uint32_t(end - p);
      ok = false;
    }
    e.fragments.push_back(FragmentSpan{p, length});
    p += length;
    if (!ok) break;
  }
  e.length = uint32_t(p - e.valueOffset);
  position = p;
  return ok;
}

}  // namespace

bool IsKnownVr(uint8_t a, uint8_t b) {
  switch (a) {
    case 'A': return b == 'E' || b == 'S' || b == 'T';
    case 'C': return b == 'S';
    case 'D': return b == 'A' || b == 'S' || b == 'T';
    case 'F': return b == 'L' || b == 'D';
    case 'I': return b == 'S';
    case 'L': return b == 'O' || b == 'T';
    case 'O': return b == 'B' || b == 'D' || b == 'F' || b == 'L' || b == 'V' || b == 'W';
    case 'P': return b == 'N';
    case 'S': return b == 'H' || b == 'L' || b == 'Q' || b == 'S' || b == 'T' || b == 'V';
    case 'T': return b == 'M';
    case 'U': return b == 'C' || b == 'I' || b == 'L' || b == 'N' || b == 'R' || b == 'S' || b == 'T' || b == 'V';
    default: return false;
  }
}

bool HasLongLength(const char vr[2]) {
  static constexpr const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UN", "UC", "UR", "UT", "SV", "UV"};
  for (const char* code : kLong)
    if (vr[0] == code[0] && vr[1] == code[1]) return true;
  return false;
}

bool ParseElements(DicomFile& file, size_t& position, size_t end, std::vector<DicomElement>& list, ParseMode mode,
                   int32_t depth) {
  if (depth > kMaxSequenceDepth) {
    ReplaceWarning(file, u"Sequences nested too deeply");
    return false;
  }
  ByteReader r = Reader(file);
  if (end > r.size) end = r.size;
  while (position <= end && end - position >= 8) {
    const size_t tagPosition = position;
    uint16_t group = r.U16(position, mode.bigEndian), elementNumber = r.U16(position + 2, mode.bigEndian);
    if (mode.metaGroupOnly && group != 0x0002) return true;
    if (group == kItemGroup) {
      if (elementNumber == kItemDelimitation) {
        position += 8;
        return true;
      }
      if (elementNumber == kSequenceDelimitation) return true;
      KeepFirstWarning(file, FormatText(u"Unexpected item tag at offset %llu", uint64_t(tagPosition)));
      return false;
    }

    DicomElement e;
    e.group = group;
    e.element = elementNumber;
    e.offset = tagPosition;
    e.bigEndianValue = mode.bigEndian;
    uint32_t length = 0;
    if (mode.explicitVr) {
      uint8_t a = r.U8(position + 4), b = r.U8(position + 5);
      if (!IsKnownVr(a, b)) {
        KeepFirstWarning(file, FormatText(u"Invalid VR at offset %llu (tag %04X,%04X)", uint64_t(tagPosition),
                                          unsigned(group), unsigned(elementNumber)));
        return false;
      }
      e.vr[0] = char(a);
      e.vr[1] = char(b);
      if (HasLongLength(e.vr)) {
        if (end - position < 12) {
          ReplaceWarning(file, u"Truncated header");
          return false;
        }
        length = r.U32(position + 8, mode.bigEndian);
        e.valueOffset = position + 12;
      } else {
        length = r.U16(position + 6, mode.bigEndian);
        e.valueOffset = position + 8;
      }
    } else {
      length = r.U32(position + 4, mode.bigEndian);
      e.valueOffset = position + 8;
      if (const DictionaryEntry* row = LookupTag(group, elementNumber))
        SetVr(e, row->vr);
      else if (elementNumber == 0x0000)
        SetVr(e, "UL");
      else if ((group & 1) && elementNumber >= 0x0010 && elementNumber <= 0x00FF)
        SetVr(e, "LO");
      else
        SetVr(e, "UN");
      bool pixelData = group == 0x7FE0 && elementNumber == 0x0010;
      if (length == kUndefinedLength && !pixelData) {
        SetVr(e, "SQ");
      } else if (e.HasVr("UN") && length >= 8 && end - e.valueOffset >= 8 &&
                 r.U16(e.valueOffset, mode.bigEndian) == kItemGroup &&
                 r.U16(e.valueOffset + 2, mode.bigEndian) == kItem) {
        SetVr(e, "SQ");
      }
    }
    e.length = length;
    e.undefinedLength = length == kUndefinedLength;
    const size_t valueOffset = e.valueOffset;
    const size_t remaining = end >= valueOffset ? end - valueOffset : 0;

    if (group == 0x7FE0 && elementNumber == 0x0010 && e.undefinedLength) {
      bool ok = ParseFragments(file, e, position, end, mode);
      list.push_back(std::move(e));
      if (!ok) return false;
      continue;
    }

    // A UN element of defined length whose value starts with an Item tag (little endian) holds a
    // sequence (PS3.5 6.2.2).
    bool unSequence = e.HasVr("UN") && length >= 8 && length <= 0xFFFFFFFE && remaining >= 8 &&
                      r.U8(valueOffset) == 0xFE && r.U8(valueOffset + 1) == 0xFF && r.U8(valueOffset + 2) == 0x00 &&
                      r.U8(valueOffset + 3) == 0xE0;
    bool sequence = e.HasVr("SQ") || e.undefinedLength || unSequence;
    if (!sequence) {
      if (length > remaining) {
        ReplaceWarning(file, u"Value truncated (file ends prematurely)");
        e.length = uint32_t(remaining);
        position = end;
        list.push_back(std::move(e));
        return false;
      }
      position = valueOffset + length;
      list.push_back(std::move(e));
      continue;
    }

    ParseMode itemMode = mode;
    if (e.HasVr("UN")) {
      itemMode.explicitVr = false;
      itemMode.bigEndian = false;
    }
    SetVr(e, "SQ");
    position = valueOffset;
    bool ok = ParseSequenceItems(file, e, position, end, itemMode, depth, length);
    if (e.undefinedLength) e.length = uint32_t(position - valueOffset);
    list.push_back(std::move(e));
    if (!ok) return false;
  }
  return true;
}

bool ParseSequenceItems(DicomFile& file, DicomElement& sequence, size_t& position, size_t end, ParseMode mode,
                        int32_t depth, uint32_t length) {
  ByteReader r = Reader(file);
  if (end > r.size) end = r.size;
  const size_t valueStart = position;
  const bool defined = length != kUndefinedLength;
  size_t sequenceEnd = end;
  if (defined && valueStart <= end && length < end - valueStart) sequenceEnd = valueStart + length;
  bool result = true;
  while (position <= sequenceEnd && sequenceEnd - position >= 8) {
    uint16_t group = r.U16(position, mode.bigEndian), elementNumber = r.U16(position + 2, mode.bigEndian);
    if (group != kItemGroup || (elementNumber != kItem && elementNumber != kSequenceDelimitation)) {
      KeepFirstWarning(file, FormatText(u"Bad sequence item at offset %llu", uint64_t(position)));
      result = false;
      break;
    }
    if (elementNumber == kSequenceDelimitation) {
      position += 8;
      break;
    }
    uint32_t itemLength = r.U32(position + 4, mode.bigEndian);
    position += 8;
    SequenceItem item;
    item.offset = position;
    item.undefinedLength = itemLength == kUndefinedLength;
    if (item.undefinedLength) {
      bool ok = ParseElements(file, position, sequenceEnd, item.elements, mode, depth + 1);
      item.length = uint32_t(position - item.offset);
      sequence.items.push_back(std::move(item));
      if (!ok) {
        result = false;
        break;
      }
    } else {
      size_t itemEnd = itemLength < sequenceEnd - position ? position + itemLength : sequenceEnd;
      size_t inner = position;
      ParseElements(file, inner, itemEnd, item.elements, mode, depth + 1);
      item.length = uint32_t(itemEnd - item.offset);
      position = itemEnd;
      sequence.items.push_back(std::move(item));
    }
  }
  if (defined) position = sequenceEnd;
  return result;
}
