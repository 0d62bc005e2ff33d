#include "dicom/parser.h"

#include <algorithm>
#include <iterator>

#include "base/format_text.h"
#include "dicom/data_loader.h"
#include "dictionary/tag_dictionary.h"

namespace {

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimitation = 0xE00D;
constexpr uint16_t kSequenceDelimitation = 0xE0DD;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

// The parse reads element headers through this: from the bytes the open holds, fetching more
// from the file while it loads. A read that passes the end of the data gives 0, as ByteReader's.
class Input {
 public:
  explicit Input(DicomFile& file) : file_(file) {}
  uint64_t Size() const { return file_.DataSize(); }
  bool Has(uint64_t pos, uint64_t count) const {
    const uint64_t size = Size();
    return pos <= size && count <= size - pos;
  }
  uint8_t U8(uint64_t pos) {
    const uint8_t* p = At(pos, 1);
    return p ? p[0] : 0;
  }
  uint16_t U16(uint64_t pos, bool bigEndian) {
    const uint8_t* p = At(pos, 2);
    if (!p) return 0;
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  uint32_t U32(uint64_t pos, bool bigEndian) {
    const uint8_t* p = At(pos, 4);
    if (!p) return 0;
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  // The parse has located a value (or a fragment) of `length` bytes and passes over it: the open
  // keeps its first `keep` bytes and leaves the rest in the file. The kept bytes are read here,
  // wherever they lie against the reads so far: the parse itself reads only headers, so a value
  // that runs past the end of the last read would otherwise keep only the part that read held.
  void PassOver(uint64_t valueOffset, uint64_t length, uint64_t keep) {
    if (!file_.loader) return;
    const uint64_t kept = std::min(length, keep);
    if (kept > 0 && valueOffset < Size()) DataLoaderFetch(*file_.loader, valueOffset, kept);
    if (length > keep) DataLoaderDrop(*file_.loader, valueOffset + keep, valueOffset + length);
  }

 private:
  const uint8_t* At(uint64_t pos, size_t count) {
    if (!Has(pos, count)) return nullptr;
    if (const uint8_t* p = file_.Resident(pos, count)) return p;
    if (!file_.loader) return nullptr;
    DataLoaderFetch(*file_.loader, pos, count);
    return Has(pos, count) ? file_.Resident(pos, count) : nullptr;
  }
  DicomFile& file_;
};

// What the open keeps of a value it passes over. Values of the text VRs are kept whole up to
// 1 MiB (the listing shows their first 2000 characters, taken from at most the first 16 KiB),
// values of the other VRs up to 4 KiB; of longer ones only the head the listing shows stays in
// memory (32 numbers or bytes need at most 256). Of a pixel data fragment only its first bytes
// are kept, enough to see a JPEG marker.
constexpr uint64_t kKeptTextValue = uint64_t(1) << 20;
constexpr uint64_t kKeptTextHead = uint64_t(64) << 10;
constexpr uint64_t kKeptBinaryValue = uint64_t(4) << 10;
constexpr uint64_t kKeptBinaryHead = 256;
constexpr uint64_t kKeptFragment = 256;
constexpr uint64_t kKeptFragmentHead = 16;

bool IsTextVr(const DicomElement& e) {
  for (const char* vr :
       {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"})
    if (e.HasVr(vr)) return true;
  return false;
}

void PassOverValue(Input& in, const DicomElement& e) {
  const bool text = IsTextVr(e);
  const bool whole = e.length <= (text ? kKeptTextValue : kKeptBinaryValue);
  in.PassOver(e.valueOffset, e.length, whole ? e.length : text ? kKeptTextHead : kKeptBinaryHead);
}

// The file holds one warning. Within one stopped parse, some messages replace an earlier one and
// the others keep the first. A problem inside an item of defined length is contained: the
// sequence goes on with its next item. When a later problem then stops the parse, that one names
// the stop and the contained one is kept as a note behind it.
void Record(DicomFile& file, std::u16string message, bool replaces) {
  DicomFile::ParseWarning& w = file.parseWarning;
  if (!file.warning.empty() && w.contained) {
    if (w.displaced.empty()) w.displaced = std::move(file.warning);
    file.warning = std::move(message);
    w.contained = false;
    w.replaces = replaces;
    return;
  }
  if (replaces || file.warning.empty()) {
    file.warning = std::move(message);
    w.replaces = replaces;
  }
}
void ReplaceWarning(DicomFile& file, std::u16string message) { Record(file, std::move(message), true); }
void KeepFirstWarning(DicomFile& file, std::u16string message) { Record(file, std::move(message), false); }

// An item of defined length ended its parse with a problem and its sequence goes on. When that
// problem had displaced an earlier contained one, the two weigh as in one stopped parse.
void Contain(DicomFile& file) {
  DicomFile::ParseWarning& w = file.parseWarning;
  if (!w.displaced.empty()) {
    if (!w.replaces) file.warning = std::move(w.displaced);
    w.displaced.clear();
  }
  w.contained = true;
}

// The top-level parse has ended: a problem that stopped it after a contained one names the stop,
// followed by the contained one.
void FinishWarning(DicomFile& file) {
  DicomFile::ParseWarning& w = file.parseWarning;
  if (w.displaced.empty()) return;
  std::u16string text = file.warning + u" (after an earlier problem inside an item: " + w.displaced + u")";
  if (text.size() > 1023) text.resize(1023);
  file.warning = std::move(text);
  w.displaced.clear();
}

// What a run of elements is: the top level of the meta group or data set, the content of an item
// of undefined length (which its Item Delimitation Item ends), or of an item of defined length.
enum class Run { topLevel, undefinedItem, definedItem };

bool ParseRun(DicomFile& file, uint64_t& position, uint64_t end, std::vector<DicomElement>& list, ParseMode mode,
              int32_t depth, Run run);
bool ParseItems(DicomFile& file, DicomElement& sequence, uint64_t& position, uint64_t end, ParseMode mode,
                int32_t depth, uint32_t length);

void SetVr(DicomElement& e, const char* vr) {
  e.vr[0] = vr[0];
  e.vr[1] = vr[1];
  e.vr[2] = 0;
}

// PS3.5 6.2.2: a UN element of defined length whose value starts with an Item tag holds a
// sequence, encoded implicit VR little endian whatever the file's transfer syntax (as is a UN
// element of undefined length). `remaining` is how many bytes of the range follow the header.
bool IsUnSequence(Input& r, const DicomElement& e, uint64_t remaining) {
  const uint64_t v = e.valueOffset;
  return e.HasVr("UN") && e.length >= 8 && e.length != kUndefinedLength && remaining >= 8 &&
         r.U16(v, false) == kItemGroup && r.U16(v + 2, false) == kItem;
}

constexpr ParseMode kUnSequenceItems{.explicitVr = false, .bigEndian = false, .metaGroupOnly = false};

// Encapsulated pixel data (PS3.5 A.4): items of fragments up to the Sequence Delimitation Item.
bool ParseFragments(DicomFile& file, Input& r, DicomElement& e, uint64_t& position, uint64_t end, ParseMode mode) {
  e.encapsulated = true;
  uint64_t p = e.valueOffset;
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
    r.PassOver(p, length, length > kKeptFragment ? kKeptFragmentHead : length);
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

namespace {

bool ParseRun(DicomFile& file, uint64_t& position, uint64_t end, std::vector<DicomElement>& list, ParseMode mode,
              int32_t depth, Run run) {
  if (depth > kMaxSequenceDepth) {
    ReplaceWarning(file, u"Sequences nested too deeply");
    return false;
  }
  Input r(file);
  if (end > r.Size()) end = r.Size();
  while (position <= end && end - position >= 8 && r.Has(position, 8)) {
    const uint64_t tagPosition = position;
    uint16_t group = r.U16(position, mode.bigEndian), elementNumber = r.U16(position + 2, mode.bigEndian);
    if (mode.metaGroupOnly && group != 0x0002) return true;
    if (group == kItemGroup) {
      // Delimiters end the content of an item of undefined length (a Sequence Delimitation Item
      // ends a last item that lacks its own delimiter; the sequence then ends on it). Anywhere
      // else they are stray, and what follows them is not read.
      if (elementNumber == kItemDelimitation && run == Run::undefinedItem) {
        position += 8;
        return true;
      }
      if (elementNumber == kSequenceDelimitation && run == Run::undefinedItem) return true;
      if (elementNumber == kItemDelimitation || elementNumber == kSequenceDelimitation) {
        KeepFirstWarning(file, FormatText(elementNumber == kItemDelimitation
                                              ? u"Unexpected item delimitation tag at offset %llu"
                                              : u"Unexpected sequence delimitation tag at offset %llu",
                                          uint64_t(tagPosition)));
        return false;
      }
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
      e.vrFromDictionary = true;
      if (const DictionaryEntry* row = LookupTag(group, elementNumber))
        SetVr(e, row->vr);
      else if (elementNumber == 0x0000)
        SetVr(e, "UL");
      else if ((group & 1) && elementNumber >= 0x0010 && elementNumber <= 0x00FF)
        SetVr(e, "LO");
      else
        SetVr(e, "UN");
      // An element of undefined length is a sequence, unless it is encapsulated pixel data; a UN
      // element of defined length may hold one too (IsUnSequence below).
      bool pixelData = group == 0x7FE0 && elementNumber == 0x0010;
      if (length == kUndefinedLength && !pixelData) SetVr(e, "SQ");
    }
    e.length = length;
    e.undefinedLength = length == kUndefinedLength;
    const uint64_t valueOffset = e.valueOffset;
    const uint64_t remaining = end >= valueOffset ? end - valueOffset : 0;

    if (group == 0x7FE0 && elementNumber == 0x0010 && e.undefinedLength) {
      bool ok = ParseFragments(file, r, e, position, end, mode);
      list.push_back(std::move(e));
      if (!ok) return false;
      continue;
    }

    bool sequence = e.HasVr("SQ") || e.undefinedLength || IsUnSequence(r, e, remaining);
    if (!sequence) {
      if (length > remaining) {
        ReplaceWarning(file, u"Value truncated (file ends prematurely)");
        e.length = uint32_t(remaining);
        position = end;
        PassOverValue(r, e);
        list.push_back(std::move(e));
        return false;
      }
      position = valueOffset + length;
      PassOverValue(r, e);
      list.push_back(std::move(e));
      continue;
    }

    // Only the top level of the meta group ends at another group; items are read to their end.
    // The items of a UN sequence are implicit VR little endian (PS3.5 6.2.2).
    ParseMode itemMode = mode;
    itemMode.metaGroupOnly = false;
    if (e.HasVr("UN")) itemMode = kUnSequenceItems;
    SetVr(e, "SQ");
    position = valueOffset;
    bool ok = ParseItems(file, e, position, end, itemMode, depth, length);
    if (e.undefinedLength) e.length = uint32_t(position - valueOffset);
    list.push_back(std::move(e));
    if (!ok) return false;
  }
  if (position < end && mode.metaGroupOnly) {
    // 1 to 7 bytes after the meta group are the data set's, not a cut header of the group: a
    // deflated data set may be that short (an empty one is 2 bytes), and an encoded one judges
    // them itself.
    return true;
  }
  if (position < end && run != Run::undefinedItem) {
    // 1 to 7 bytes: too few for an element header (a file cut inside one). In an item of
    // undefined length its sequence judges them, as bytes too few for an item header.
    KeepFirstWarning(file, FormatText(u"Incomplete element header at offset %llu", uint64_t(position)));
    position = end;
    return false;
  }
  return true;
}

bool ParseItems(DicomFile& file, DicomElement& sequence, uint64_t& position, uint64_t end, ParseMode mode,
                int32_t depth, uint32_t length) {
  Input r(file);
  if (end > r.Size()) end = r.Size();
  const uint64_t valueStart = position;
  const bool defined = length != kUndefinedLength;
  uint64_t sequenceEnd = end;
  if (defined && valueStart <= end && length < end - valueStart) sequenceEnd = valueStart + length;
  bool result = true;
  bool delimited = false;
  // Each item's elements are read into one list kept for the whole sequence, then moved into a
  // list of their exact number: one allocation an item, none left unused (a DICOMDIR has tens of
  // thousands of small items).
  std::vector<DicomElement> elements;
  auto keep = [&elements](SequenceItem& item) {
    item.elements.assign(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    elements.clear();
  };
  while (position <= sequenceEnd && sequenceEnd - position >= 8 && r.Has(position, 8)) {
    uint16_t group = r.U16(position, mode.bigEndian), elementNumber = r.U16(position + 2, mode.bigEndian);
    if (group != kItemGroup || (elementNumber != kItem && elementNumber != kSequenceDelimitation)) {
      KeepFirstWarning(file, FormatText(u"Bad sequence item at offset %llu", uint64_t(position)));
      result = false;
      break;
    }
    if (elementNumber == kSequenceDelimitation) {
      position += 8;
      delimited = true;
      break;
    }
    uint32_t itemLength = r.U32(position + 4, mode.bigEndian);
    position += 8;
    SequenceItem item;
    item.offset = position;
    item.undefinedLength = itemLength == kUndefinedLength;
    if (item.undefinedLength) {
      bool ok = ParseRun(file, position, sequenceEnd, elements, mode, depth + 1, Run::undefinedItem);
      keep(item);
      item.length = uint32_t(position - item.offset);
      sequence.items.push_back(std::move(item));
      if (!ok) {
        result = false;
        break;
      }
    } else {
      const bool overruns = itemLength > sequenceEnd - position;
      uint64_t itemEnd = overruns ? sequenceEnd : position + itemLength;
      uint64_t inner = position;
      const bool ok = ParseRun(file, inner, itemEnd, elements, mode, depth + 1, Run::definedItem);
      keep(item);
      if (!ok) Contain(file);
      if (overruns) {
        ReplaceWarning(file, FormatText(u"Item at offset %llu is longer than the bytes left for it", position - 8));
        Contain(file);
      }
      item.length = uint32_t(itemEnd - item.offset);
      position = itemEnd;
      sequence.items.push_back(std::move(item));
    }
  }
  if (result && !delimited && position < sequenceEnd) {
    // 1 to 7 bytes left: too few for an item header. A sequence of defined length contains
    // them and the parse goes on after it; otherwise the data ends here.
    KeepFirstWarning(file, FormatText(u"Incomplete item header at offset %llu", uint64_t(position)));
    if (defined)
      Contain(file);
    else
      result = false;
    position = sequenceEnd;
  }
  if (result && defined && length > end - std::min(valueStart, end)) {
    KeepFirstWarning(file, FormatText(u"Sequence at offset %llu (tag %04X,%04X) is longer than the bytes left for it",
                                      uint64_t(sequence.offset), unsigned(sequence.group), unsigned(sequence.element)));
    result = false;
  }
  if (defined) position = sequenceEnd;
  return result;
}

}  // namespace

bool ParseElements(DicomFile& file, uint64_t& position, uint64_t end, std::vector<DicomElement>& list, ParseMode mode,
                   int32_t depth) {
  bool ok = ParseRun(file, position, end, list, mode, depth, Run::topLevel);
  FinishWarning(file);
  return ok;
}

bool ParseSequenceItems(DicomFile& file, DicomElement& sequence, uint64_t& position, uint64_t end, ParseMode mode,
                        int32_t depth, uint32_t length) {
  return ParseItems(file, sequence, position, end, mode, depth, length);
}
