/*
 * Turns the content of a DICOM structured report into readable text: a head of document facts,
 * then an indented tree with one line per content item. StructuredReport decides whether there is
 * a report, AppendHead writes the head, and Walk::Item recurses through the nested Content
 * Sequences, asking ValueOf for the value that fits each value type. The small readers below share
 * one convention: TextOf and CodeText answer with a mark in angle brackets when something is
 * missing or has the wrong VR, while OptionalText and NumbersText answer with an empty string that
 * callers test. Damaged input therefore shows up in the text instead of ending the walk.
 */
#include "listing/structured_report.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/format_text.h"
#include "dicom/values.h"
#include "dictionary/tag_dictionary.h"
#include "dictionary/uid_names.h"
#include "listing/listing.h"

namespace {

// PS3.3 C.17.3 and C.18: the attributes of an SR document and of its content items.
constexpr uint32_t kCodeValue = 0x00080100;
constexpr uint32_t kCodingSchemeDesignator = 0x00080102;
constexpr uint32_t kCodeMeaning = 0x00080104;
constexpr uint32_t kLongCodeValue = 0x00080119;
constexpr uint32_t kUrnCodeValue = 0x00080120;
constexpr uint32_t kSopClassUid = 0x00080016;
constexpr uint32_t kStudyDate = 0x00080020;
constexpr uint32_t kContentDate = 0x00080023;
constexpr uint32_t kStudyTime = 0x00080030;
constexpr uint32_t kContentTime = 0x00080033;
constexpr uint32_t kAccessionNumber = 0x00080050;
constexpr uint32_t kModality = 0x00080060;
constexpr uint32_t kReferencedSopClassUid = 0x00081150;
constexpr uint32_t kReferencedSopInstanceUid = 0x00081155;
constexpr uint32_t kReferencedFrameNumber = 0x00081160;
constexpr uint32_t kReferencedSopSequence = 0x00081199;
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPatientId = 0x00100020;
constexpr uint32_t kStudyInstanceUid = 0x0020000D;
constexpr uint32_t kSeriesInstanceUid = 0x0020000E;
constexpr uint32_t kSeriesNumber = 0x00200011;
constexpr uint32_t kReferencedFrameOfReferenceUid = 0x30060024;
constexpr uint32_t kMeasurementUnitsCodeSequence = 0x004008EA;
constexpr uint32_t kRelationshipType = 0x0040A010;
constexpr uint32_t kVerifyingOrganization = 0x0040A027;
constexpr uint32_t kVerificationDateTime = 0x0040A030;
constexpr uint32_t kObservationDateTime = 0x0040A032;
constexpr uint32_t kValueType = 0x0040A040;
constexpr uint32_t kConceptNameCodeSequence = 0x0040A043;
constexpr uint32_t kContinuityOfContent = 0x0040A050;
constexpr uint32_t kVerifyingObserverSequence = 0x0040A073;
constexpr uint32_t kVerifyingObserverName = 0x0040A075;
constexpr uint32_t kReferencedWaveformChannels = 0x0040A0B0;
constexpr uint32_t kDateTime = 0x0040A120;
constexpr uint32_t kDate = 0x0040A121;
constexpr uint32_t kTime = 0x0040A122;
constexpr uint32_t kPersonName = 0x0040A123;
constexpr uint32_t kUid = 0x0040A124;
constexpr uint32_t kTemporalRangeType = 0x0040A130;
constexpr uint32_t kReferencedSamplePositions = 0x0040A132;
constexpr uint32_t kReferencedTimeOffsets = 0x0040A138;
constexpr uint32_t kReferencedDateTime = 0x0040A13A;
constexpr uint32_t kTextValue = 0x0040A160;
constexpr uint32_t kFloatingPointValue = 0x0040A161;
constexpr uint32_t kRationalNumerator = 0x0040A162;
constexpr uint32_t kRationalDenominator = 0x0040A163;
constexpr uint32_t kConceptCodeSequence = 0x0040A168;
constexpr uint32_t kMeasuredValueSequence = 0x0040A300;
constexpr uint32_t kNumericValueQualifierCodeSequence = 0x0040A301;
constexpr uint32_t kNumericValue = 0x0040A30A;
constexpr uint32_t kCompletionFlag = 0x0040A491;
constexpr uint32_t kCompletionFlagDescription = 0x0040A492;
constexpr uint32_t kVerificationFlag = 0x0040A493;
constexpr uint32_t kPreliminaryFlag = 0x0040A496;
constexpr uint32_t kContentTemplateSequence = 0x0040A504;
constexpr uint32_t kContentSequence = 0x0040A730;
constexpr uint32_t kNumberOfTableRows = 0x0040A802;
constexpr uint32_t kNumberOfTableColumns = 0x0040A803;
constexpr uint32_t kTemplateIdentifier = 0x0040DB00;
constexpr uint32_t kReferencedContentItemIdentifier = 0x0040DB73;
constexpr uint32_t kReferencedSegmentNumber = 0x0062000B;
constexpr uint32_t kMappingResource = 0x00080105;
constexpr uint32_t kGraphicData = 0x00700022;
constexpr uint32_t kGraphicType = 0x00700023;

// Points of a SCOORD or SCOORD3D shown on its line, and identifiers of a by-reference item read.
constexpr size_t kShownPoints = 3;
// A longer identifier has only its first 64 numbers shown and is reported as pointing nowhere, see
// ReferenceText.
constexpr size_t kMaxIdentifierLength = 64;

using Elements = std::vector<DicomElement>;

// The constants hold the group in the upper 16 bits and the element in the lower 16: 0x0040A730 is
// split into 0x0040 and 0xA730. Callers must test the result for null.
const DicomElement* Find(const Elements& elements, uint32_t tag) {
  return FindElement(elements, uint16_t(tag >> 16), uint16_t(tag));
}

std::u16string Keyword(uint32_t tag) { return Widen(TagKeyword(uint16_t(tag >> 16), uint16_t(tag))); }

std::u16string Missing(uint32_t tag) { return u"<" + Keyword(tag) + u" missing>"; }

std::u16string WrongVr(const DicomElement& e) {
  return u"<" + Keyword(e.Tag()) + u" has VR " + (e.vr[0] ? Widen(std::string_view(e.vr, 2)) : u"??") + u">";
}

// PS3.5 6.2: the character string VRs; UN and a missing VR are read as text too, since a value
// the parser could not type still holds what the writer meant.
bool IsTextLike(const DicomElement& e) {
  if (e.vr[0] == 0 || e.HasVr("UN")) return true;
  for (const char* vr :
       {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"})
    if (e.HasVr(vr)) return true;
  return false;
}

// DS and IS are numbers kept as text, so they pass both this test and IsTextLike. UN and a missing
// VR pass only the other one: without a type their bytes cannot be read as numbers.
bool IsNumberVr(const DicomElement& e) {
  for (const char* vr : {"US", "SS", "UL", "SL", "FL", "FD", "DS", "IS"})
    if (e.HasVr(vr)) return true;
  return false;
}

// A text element as the listing shows it; a UN value is shown as the 1252 text its bytes are.
std::u16string ShownText(const DicomFile& file, const DicomElement& e) {
  if (e.vr[0] != 0 && !e.HasVr("UN")) return ValueText(file, e);
  // Only the copy is relabelled as LO, so the parsed element keeps the VR that the other listings
  // show.
  DicomElement text = e;
  text.vr[0] = 'L';
  text.vr[1] = 'O';
  return ValueText(file, text);
}

// The text of an attribute of `elements`, or a mark saying why there is none.
std::u16string TextOf(const DicomFile& file, const Elements& elements, uint32_t tag) {
  const DicomElement* e = Find(elements, tag);
  if (!e) return Missing(tag);
  // The marks are ordinary text to the caller. They can go through the date and time functions
  // below, which return what they do not recognise unchanged.
  if (!IsTextLike(*e)) return WrongVr(*e);
  return ShownText(file, *e);
}

// The text of an optional attribute: empty when it is absent, empty or not text.
std::u16string OptionalText(const DicomFile& file, const Elements& elements, uint32_t tag) {
  const DicomElement* e = Find(elements, tag);
  // A present but empty element must give an empty string, because callers choose fallbacks and
  // drop parts of a line by testing empty().
  if (!e || e->length == 0 || !IsTextLike(*e)) return {};
  return ShownText(file, *e);
}

// Empty text does not count as digits. This is what rejects a time such as "101500.", which has a
// point but no fraction after it.
bool AllDigits(std::u16string_view text) {
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return !text.empty();
}

// PS3.5 6.2 DA "YYYYMMDD" as "YYYY-MM-DD"; anything else as it is.
std::u16string ReadableDate(const std::u16string& text) {
  // "20240305" becomes "2024-03-05". A mark from TextOf or a list of several dates fails the test
  // and passes through unchanged.
  if (text.size() != 8 || !AllDigits(text)) return text;
  return text.substr(0, 4) + u"-" + text.substr(4, 2) + u"-" + text.substr(6, 2);
}

// PS3.5 6.2 TM "HH[MM[SS[.F{1,6}]]]" as "HH:MM:SS.F"; anything else as it is.
std::u16string ReadableTime(const std::u16string& text) {
  // Without a point `point` is npos, and substr then takes the whole text. "101530.25" splits into
  // "101530" and ".25" and gives "10:15:30.25"; "1015" gives "10:15".
  const size_t point = text.find(u'.');
  const std::u16string whole = text.substr(0, point);
  if ((whole.size() != 2 && whole.size() != 4 && whole.size() != 6) || !AllDigits(whole)) return text;
  // A fraction belongs to the seconds, so it is accepted only after all six digits.
  if (point != std::u16string::npos && (whole.size() != 6 || !AllDigits(text.substr(point + 1)))) return text;
  std::u16string out = whole.substr(0, 2);
  for (size_t i = 2; i < whole.size(); i += 2) out += u":" + whole.substr(i, 2);
  if (point != std::u16string::npos) out += text.substr(point);
  return out;
}

// PS3.5 6.2 DT "YYYYMMDDHHMMSS.F&ZZXX" (every part after the year optional) as
// "YYYY-MM-DD HH:MM:SS.F &ZZXX"; anything else as it is.
std::u16string ReadableDateTime(const std::u16string& text) {
  // The first sign starts the UTC offset: "20240305101530.5+0100" is split before "+0100" and
  // becomes "2024-03-05 10:15:30.5 +0100". A text already written as "2024-03-05" is split at its
  // first hyphen too, but "-03-05" has six characters instead of five, so the text is returned as
  // it is.
  size_t zone = text.find_first_of(u"+-");
  const std::u16string local = text.substr(0, zone);
  const std::u16string offset = zone == std::u16string::npos ? std::u16string() : text.substr(zone);
  if (!offset.empty() && (offset.size() != 5 || !AllDigits(offset.substr(1)))) return text;
  const size_t point = local.find(u'.');
  const std::u16string whole = local.substr(0, point);
  // Valid lengths are 4, 6, 8, 10, 12 and 14: the year, then two digits for each further part. The
  // substr calls below rely on this check.
  if (whole.size() < 4 || whole.size() > 14 || whole.size() % 2 != 0 || !AllDigits(whole)) return text;
  if (point != std::u16string::npos && (whole.size() != 14 || !AllDigits(local.substr(point + 1)))) return text;
  std::u16string out = whole.substr(0, 4);
  if (whole.size() >= 6) out += u"-" + whole.substr(4, 2);
  if (whole.size() >= 8) out += u"-" + whole.substr(6, 2);
  // From position 8 on, the text has the form of a TM value, fraction included, so ReadableTime
  // can finish it. "2024030510" ends as "2024-03-05 10".
  if (whole.size() >= 10) out += u" " + ReadableTime(local.substr(8));
  if (!offset.empty()) out += u" " + offset;
  return out;
}

// The items of a sequence attribute; `mark` says why there are none when the attribute is not a
// sequence. An absent attribute gives no items and no mark.
const std::vector<SequenceItem>* ItemsOf(const Elements& elements, uint32_t tag, std::u16string& mark) {
  const DicomElement* e = Find(elements, tag);
  if (!e) return nullptr;
  if (!e->HasVr("SQ")) {
    mark = WrongVr(*e);
    return nullptr;
  }
  // The pointer leads into the file's own elements and is valid only as long as they are. A
  // sequence without items gives a pointer to an empty vector, not null, so callers have to test
  // for both before they use front().
  return &e->items;
}

// The first item of a code sequence (PS3.3 8.8), as "meaning (value, scheme)", or only the
// meaning; a mark when the sequence is absent, no sequence or has no item.
std::u16string CodeText(const DicomFile& file, const Elements& elements, uint32_t tag, bool withCode) {
  std::u16string mark;
  const std::vector<SequenceItem>* items = ItemsOf(elements, tag, mark);
  // `mark` is set only for a wrong VR, so null with an empty mark means that the attribute is
  // absent.
  if (!items) return mark.empty() ? Missing(tag) : mark;
  if (items->empty()) return u"<" + Keyword(tag) + u" has no item>";
  const Elements& code = items->front().elements;
  // The three attributes are alternatives for the same code value; the first one that is not empty
  // is used.
  std::u16string value = OptionalText(file, code, kCodeValue);
  if (value.empty()) value = OptionalText(file, code, kLongCodeValue);
  if (value.empty()) value = OptionalText(file, code, kUrnCodeValue);
  const std::u16string scheme = OptionalText(file, code, kCodingSchemeDesignator);
  const std::u16string meaning = OptionalText(file, code, kCodeMeaning);
  const std::u16string triplet = u"(" + value + u", " + scheme + u")";
  // Without a meaning the triplet is returned even if the caller asked for no code, since it is
  // all there is to identify the concept. With value 121071, scheme DCM and meaning Finding the
  // result is "Finding (121071, DCM)", or "Finding" when `withCode` is false.
  if (meaning.empty()) return value.empty() && scheme.empty() ? u"<code without value or meaning>" : triplet;
  return withCode ? meaning + u" " + triplet : meaning;
}

// Numbers of an attribute joined by "\", or empty when it is absent or holds none.
std::u16string NumbersText(const DicomFile& file, const Elements& elements, uint32_t tag) {
  const DicomElement* e = Find(elements, tag);
  // A wrong VR is treated like an absent attribute and leaves no mark, unlike in TextOf. Callers
  // use this for details they can leave out or replace with "?".
  if (!e || !IsNumberVr(*e)) return {};
  return ValueText(file, *e);
}

std::u16string ReferencedSopText(const DicomFile& file, const Elements& item) {
  std::u16string mark;
  const std::vector<SequenceItem>* references = ItemsOf(item, kReferencedSopSequence, mark);
  if (!references) return mark.empty() ? Missing(kReferencedSopSequence) : mark;
  if (references->empty()) return u"<" + Keyword(kReferencedSopSequence) + u" has no item>";
  const Elements& reference = references->front().elements;
  std::u16string out;
  const DicomElement* sopClass = Find(reference, kReferencedSopClassUid);
  const std::string_view name =
      sopClass && sopClass->HasVr("UI") ? UidName(TrimView(ElementView(file, *sopClass))) : std::string_view();
  out += name.empty() ? TextOf(file, reference, kReferencedSopClassUid) : Widen(name);
  out += u" " + TextOf(file, reference, kReferencedSopInstanceUid);
  struct Detail {
    uint32_t tag;
    const char16_t* label;
  };
  for (const Detail& d : {Detail{kReferencedFrameNumber, u"frames"}, Detail{kReferencedSegmentNumber, u"segments"},
                          Detail{kReferencedWaveformChannels, u"channels"}}) {
    const std::u16string numbers = NumbersText(file, reference, d.tag);
    // Each detail is optional and adds its label only together with its numbers, as in ", frames
    // 3".
    if (!numbers.empty()) out += std::u16string(u", ") + d.label + u" " + numbers;
  }
  // A softcopy presentation state to apply (PS3.3 C.17.3.2.1: nested Referenced SOP Sequence).
  std::u16string ignored;
  // The lookup is made inside the reference item, so it finds the nested sequence and not the one
  // the reference came from. A presentation state is optional, which is why the mark is dropped.
  if (const std::vector<SequenceItem>* states = ItemsOf(reference, kReferencedSopSequence, ignored);
      states && !states->empty())
    out += u", presentation state " + TextOf(file, states->front().elements, kReferencedSopInstanceUid);
  return out;
}

std::u16string CoordinatesText(const DicomFile& file, const Elements& item, size_t dimensions) {
  std::u16string out = TextOf(file, item, kGraphicType);
  const DicomElement* data = Find(item, kGraphicData);
  if (!data) return out + u", " + Missing(kGraphicData);
  if (!(data->HasVr("FL") || data->HasVr("FD"))) return out + u", " + WrongVr(*data);
  uint64_t total = 0;
  // Reads at most three points, which is 6 numbers for SCOORD and 9 for SCOORD3D, however long the
  // graphic data is. `total` receives the count of all numbers present. For 10 numbers in two
  // dimensions the line says 5 points, shows three of them and ends in ", ...".
  const std::vector<double> values = ElementNumbers(file, data, kShownPoints * dimensions, total);
  const uint64_t points = total / dimensions;
  out += FormatText(u", %llu point%s", points, points == 1 ? u"" : u"s");
  // The digits match the precision of the stored type. A 32-bit 0.1 prints as 0.1 with seven
  // digits but would print as 0.100000001490116 with fifteen.
  const char16_t* format = data->HasVr("FL") ? u"%.7g" : u"%.15g";
  // The second condition stops before a point whose coordinates are incomplete: 5 numbers in two
  // dimensions show two points, and the fifth number is left out, as it is in the point count.
  for (size_t p = 0; p < kShownPoints && (p + 1) * dimensions <= values.size(); ++p) {
    out += p == 0 ? u": (" : u", (";
    for (size_t d = 0; d < dimensions; ++d) {
      if (d > 0) out += u", ";
      out += FormatText(format, values[p * dimensions + d]);
    }
    out += u")";
  }
  if (points > kShownPoints) out += u", ...";
  if (dimensions == 3) out += u" in frame of reference " + TextOf(file, item, kReferencedFrameOfReferenceUid);
  return out;
}

std::u16string TemporalText(const DicomFile& file, const Elements& item) {
  std::u16string out = TextOf(file, item, kTemporalRangeType);
  struct Reference {
    uint32_t tag;
    const char16_t* label;
  };
  bool any = false;
  for (const Reference& r :
       {Reference{kReferencedSamplePositions, u"sample positions"}, Reference{kReferencedTimeOffsets, u"time offsets"},
        Reference{kReferencedDateTime, u"date-times"}}) {
    const DicomElement* e = Find(item, r.tag);
    // The three kinds of reference are checked independently. Whichever are present are all shown,
    // and the mark after the loop appears only if none was found.
    if (!e) continue;
    any = true;
    out += std::u16string(u", ") + r.label + u" " + ValueText(file, *e);
  }
  if (!any) out += u", <no sample positions, time offsets or date-times>";
  return out;
}

std::u16string NumericText(const DicomFile& file, const Elements& item) {
  std::u16string mark;
  const std::vector<SequenceItem>* measured = ItemsOf(item, kMeasuredValueSequence, mark);
  // The qualifier stands beside the Measured Value Sequence, not inside its item, and is needed
  // both with and without a value. The Find test keeps CodeText from reporting this optional
  // attribute as missing.
  const std::u16string qualifier = Find(item, kNumericValueQualifierCodeSequence)
                                       ? CodeText(file, item, kNumericValueQualifierCodeSequence, true)
                                       : std::u16string();
  if (!measured || measured->empty()) {
    // PS3.3 C.18.1: an empty Measured Value Sequence, with the qualifier saying why.
    if (!mark.empty()) return mark;
    if (!qualifier.empty()) return u"no value: " + qualifier;
    return u"<no measured value>";
  }
  const Elements& value = measured->front().elements;
  std::u16string out;
  // The decimal string is preferred, and the floating point value is used only when that attribute
  // is absent. If both are absent this branch is still taken, so that TextOf names Numeric Value
  // in its mark.
  if (Find(value, kNumericValue) || !Find(value, kFloatingPointValue)) {
    out = TextOf(file, value, kNumericValue);
  } else {
    out = NumbersText(file, value, kFloatingPointValue);
  }
  const std::u16string numerator = NumbersText(file, value, kRationalNumerator);
  const std::u16string denominator = NumbersText(file, value, kRationalDenominator);
  // The fraction is shown only when both halves are there, for example "0.333 (1/3)".
  if (!numerator.empty() && !denominator.empty()) out += u" (" + numerator + u"/" + denominator + u")";
  std::u16string unitMark;
  const std::vector<SequenceItem>* units = ItemsOf(value, kMeasurementUnitsCodeSequence, unitMark);
  if (!units || units->empty()) {
    // There is no unit item here, so this call can only return the mark that says whether the
    // sequence is absent, has the wrong VR or is empty.
    out += u" " + CodeText(file, value, kMeasurementUnitsCodeSequence, false);
  } else {
    // UCUM units (PS3.16 CID 82) are their code value; another scheme's unit is its meaning.
    const Elements& unit = units->front().elements;
    const std::u16string code = OptionalText(file, unit, kCodeValue);
    const std::u16string meaning = OptionalText(file, unit, kCodeMeaning);
    out += u" " + (code.empty() ? meaning : code);
    // Code "mm" with meaning "millimeter" gives "mm (millimeter)"; a meaning equal to the code is
    // not repeated.
    if (!code.empty() && !meaning.empty() && meaning != code) out += u" (" + meaning + u")";
  }
  if (!qualifier.empty()) out += u", qualifier " + qualifier;
  return out;
}

// The value of one content item, by its value type (PS3.3 Table C.17-3 and C.17.3.2.1).
std::u16string ValueOf(const DicomFile& file, const Elements& item, std::u16string_view type) {
  // The comparisons are exact, and `type` may also be a mark from TextOf. Whatever matches no
  // branch is quoted in the last line of this function, and the item's children are still walked
  // by the caller.
  if (type == u"TEXT") return TextOf(file, item, kTextValue);
  if (type == u"CODE") return CodeText(file, item, kConceptCodeSequence, true);
  if (type == u"NUM") return NumericText(file, item);
  if (type == u"DATETIME") return ReadableDateTime(TextOf(file, item, kDateTime));
  if (type == u"DATE") return ReadableDate(TextOf(file, item, kDate));
  if (type == u"TIME") return ReadableTime(TextOf(file, item, kTime));
  if (type == u"UIDREF") return TextOf(file, item, kUid);
  if (type == u"PNAME") return TextOf(file, item, kPersonName);
  if (type == u"COMPOSITE" || type == u"IMAGE" || type == u"WAVEFORM") return ReferencedSopText(file, item);
  if (type == u"SCOORD") return CoordinatesText(file, item, 2);
  if (type == u"SCOORD3D") return CoordinatesText(file, item, 3);
  if (type == u"TCOORD") return TemporalText(file, item);
  if (type == u"TABLE") {
    const std::u16string rows = NumbersText(file, item, kNumberOfTableRows);
    const std::u16string columns = NumbersText(file, item, kNumberOfTableColumns);
    return (rows.empty() ? u"?" : rows) + u" rows x " + (columns.empty() ? u"?" : columns) + u" columns";
  }
  return u"<value type \"" + std::u16string(type) + u"\" not known>";
}

// The path {1, 2, 3} is written as "1.2.3"; an empty path gives empty text.
std::u16string IdentifierText(const std::vector<uint32_t>& path) {
  std::u16string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += u'.';
    out += FormatText(u"%u", path[i]);
  }
  return out;
}

// Writes the tree depth first into the caller's `text`. `path` must hold the identifier of an item
// when Item is called for it, so it starts as {1} for the root and changes by one number around
// each child. `cut` is set when levels are left out and is not cleared again. The struct is filled
// by position in StructuredReport, so the order of its fields matters, and both references must
// outlive it.
struct Walk {
  const DicomFile& file;
  std::u16string& text;
  bool cut = false;
  std::vector<uint32_t> path;  // identifier of the item being written (PS3.3 C.17.3.2.5)

  // Whether a by-reference identifier names an item of this tree: the root is 1, then the
  // position of each item in its parent's Content Sequence. Walks down once, never follows.
  bool Resolves(const std::vector<uint32_t>& target) const {
    // The identifier {1} names the root and passes without entering the loop.
    if (target.empty() || target[0] != 1) return false;
    const Elements* elements = &file.elements;
    for (size_t i = 1; i < target.size(); ++i) {
      const DicomElement* content = Find(*elements, kContentSequence);
      // Positions count from 1, so 0 has to be refused before `target[i] - 1` is used as an index,
      // where it would wrap around. For {1, 2, 3} the loop enters the second item of the root and
      // then the third item inside it.
      if (!content || !content->HasVr("SQ") || target[i] == 0 || target[i] > content->items.size()) return false;
      elements = &content->items[target[i] - 1].elements;
    }
    return true;
  }

  std::u16string ReferenceText(const DicomElement& e) {
    // Besides UL, other integer VRs and a missing VR are accepted, and ElementNumbers is left to
    // read the numbers. Other VRs end in a mark.
    if (!(e.HasVr("UL") || e.HasVr("US") || e.HasVr("SL") || e.HasVr("IS") || e.vr[0] == 0)) return WrongVr(e);
    uint64_t total = 0;
    const std::vector<double> values = ElementNumbers(file, &e, kMaxIdentifierLength, total);
    std::vector<uint32_t> target;
    // Converting a double outside the 32-bit range would be undefined, so such a number becomes 0.
    // As 0 names no item, Resolves then rejects the identifier. A NaN fails both comparisons and
    // ends the same way.
    for (double v : values) target.push_back(v >= 0 && v <= 4294967295.0 ? uint32_t(v) : 0);
    std::u16string out = u"-> item " + IdentifierText(target);
    if (target.empty()) return out + u"  <no identifier>";
    // The length has to be tested as well: an identifier cut at 64 numbers could resolve to an
    // item above the one that was meant.
    if (total > kMaxIdentifierLength || !Resolves(target)) return out + u"  <points nowhere>";
    if (target == path) return out + u"  <points to itself>";
    // The size test comes first, so std::equal cannot run past the end of `path`. From item 1.2.1
    // a reference to 1.2 is a prefix of the path and therefore names an ancestor.
    if (target.size() < path.size() && std::equal(target.begin(), target.end(), path.begin()))
      out += u"  <points to an item above it>";
    return out;
  }

  void Item(const Elements& item, int32_t depth, bool root) {
    // Each level indents by two spaces. The first child of the root could read "1.1  CONTAINS NUM
    // Length = 12 mm": identifier, relationship, value type, concept name and value.
    std::u16string line(size_t(depth) * 2, u' ');
    line += IdentifierText(path);
    line += u"  ";
    // The root has no parent, so it gets neither a relationship nor a note that one is lacking.
    if (!root) {
      const DicomElement* relationship = Find(item, kRelationshipType);
      line += relationship ? TextOf(file, item, kRelationshipType) : u"<no relationship>";
      line += u" ";
    }
    if (const DicomElement* reference = Find(item, kReferencedContentItemIdentifier)) {
      // PS3.3 C.17.3.2.5: a by-reference relationship: shown, never followed.
      line += ReferenceText(*reference);
      // Returning here leaves out the value and children of the item. Because the target is not
      // entered, a reference to an ancestor cannot make the walk run in a circle.
      text += line + u"\r\n";
      return;
    }
    const DicomElement* valueType = Find(item, kValueType);
    const std::u16string type = valueType ? TextOf(file, item, kValueType) : std::u16string(u"<no value type>");
    line += type;
    line += u"  ";
    // A concept name may be absent. `named` then leaves out the " = " before the value and the
    // extra spaces before the bracket, as the line already ends in two spaces.
    const bool named = Find(item, kConceptNameCodeSequence) != nullptr;
    if (named) line += CodeText(file, item, kConceptNameCodeSequence, false);
    if (type == u"CONTAINER") {
      std::u16string continuity = OptionalText(file, item, kContinuityOfContent);
      std::u16string detail = continuity;
      std::u16string ignored;
      // A container has no value of its own, so its continuity and template are shown instead, as
      // in "[SEPARATE, TID 1500]". Either part may be lacking, and with neither there is no
      // bracket.
      if (const std::vector<SequenceItem>* templates = ItemsOf(item, kContentTemplateSequence, ignored);
          templates && !templates->empty()) {
        const std::u16string id = OptionalText(file, templates->front().elements, kTemplateIdentifier);
        if (!id.empty()) {
          if (!detail.empty()) detail += u", ";
          detail += u"TID " + id;
        }
      }
      if (!detail.empty()) line += (named ? u"  [" : u"[") + detail + u"]";
    } else if (valueType) {
      line += named ? u" = " : u"";
      line += ValueOf(file, item, type);
    }
    if (const DicomElement* observed = Find(item, kObservationDateTime); observed && IsTextLike(*observed))
      line += u"  {observed " + ReadableDateTime(ShownText(file, *observed)) + u"}";
    text += line + u"\r\n";

    std::u16string mark;
    const std::vector<SequenceItem>* children = ItemsOf(item, kContentSequence, mark);
    // A Content Sequence with the wrong VR cannot be entered. Its mark takes the place of the
    // children, one level deeper than the item.
    if (!mark.empty()) text += std::u16string(size_t(depth + 1) * 2, u' ') + mark + u"\r\n";
    // This test must come before the depth test, or an item without children at the deepest level
    // would be reported as cut.
    if (!children || children->empty()) return;
    // Limits the recursion, and with it the stack use, for any nesting in the file. Items at depth
    // kMaxContentDepth still get their own line; only their children are replaced by the note.
    if (depth >= kMaxContentDepth) {
      text += std::u16string(size_t(depth + 1) * 2, u' ') +
              FormatText(u"... content nested deeper than %d levels is not shown\r\n", kMaxContentDepth);
      cut = true;
      return;
    }
    uint32_t number = 0;
    for (const SequenceItem& child : *children) {
      // The number is raised before use, so the first child is 1, the same counting that Resolves
      // uses. By-reference items take a number too. The pop after the call restores the path for
      // the next sibling.
      path.push_back(++number);
      Item(child.elements, depth + 1, false);
      path.pop_back();
    }
  }
};

// An empty value drops the whole line, label included, so the head lists only facts that the file
// holds.
void AppendHeadLine(std::u16string& text, std::u16string_view label, std::u16string_view value) {
  if (value.empty()) return;
  text += label;
  text += value;
  text += u"\r\n";
}

std::u16string Joined(std::initializer_list<std::u16string> parts, std::u16string_view separator) {
  std::u16string out;
  for (const std::u16string& part : parts) {
    // Empty parts take their separator with them: "COMPLETE", "" and "FINAL" become "COMPLETE,
    // FINAL". If all parts are empty the result is empty, and AppendHeadLine then writes nothing.
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

void AppendHead(const DicomFile& file, std::u16string& text) {
  const Elements& top = file.elements;
  // The title is the concept name of the root item. It does not go through AppendHeadLine's test,
  // because CodeText answers with a mark when the name is missing and that mark should be seen.
  text += u"Title      : " + CodeText(file, top, kConceptNameCodeSequence, true) + u"\r\n";
  if (const DicomElement* sopClass = Find(top, kSopClassUid))
    text += u"SOP class  : " + ValueText(file, *sopClass) + u"\r\n";
  std::u16string ignored;
  if (const std::vector<SequenceItem>* templates = ItemsOf(top, kContentTemplateSequence, ignored);
      templates && !templates->empty()) {
    const Elements& t = templates->front().elements;
    const std::u16string resource = OptionalText(file, t, kMappingResource);
    // The "TID " prefix makes this value non-empty, so a template item without an identifier still
    // gets a line, with the mark from TextOf in it.
    AppendHeadLine(text, u"Template   : ",
                   u"TID " + TextOf(file, t, kTemplateIdentifier) + (resource.empty() ? u"" : u" (" + resource + u")"));
  }
  std::u16string completion = OptionalText(file, top, kCompletionFlag);
  const std::u16string description = OptionalText(file, top, kCompletionFlagDescription);
  if (!description.empty()) completion += u" (" + description + u")";
  AppendHeadLine(
      text, u"Status     : ",
      Joined({completion, OptionalText(file, top, kVerificationFlag), OptionalText(file, top, kPreliminaryFlag)},
             u", "));
  // Several observers may have verified the document; each gets its own line, unless all three of
  // its parts are empty. `ignored` may hold a mark from the earlier call, but it is not read.
  if (const std::vector<SequenceItem>* observers = ItemsOf(top, kVerifyingObserverSequence, ignored)) {
    for (const SequenceItem& observer : *observers) {
      const Elements& o = observer.elements;
      AppendHeadLine(
          text, u"Verifier   : ",
          Joined({OptionalText(file, o, kVerifyingObserverName), OptionalText(file, o, kVerifyingOrganization),
                  ReadableDateTime(OptionalText(file, o, kVerificationDateTime))},
                 u", "));
    }
  }
  AppendHeadLine(
      text, u"Content    : ",
      Joined({ReadableDate(OptionalText(file, top, kContentDate)), ReadableTime(OptionalText(file, top, kContentTime))},
             u" "));
  // The prefix "ID " is added only to a value that exists; otherwise Joined would take the bare
  // prefix for a part. The accession and series numbers below are handled in the same way.
  const std::u16string patientId = OptionalText(file, top, kPatientId);
  AppendHeadLine(text, u"Patient    : ",
                 Joined({OptionalText(file, top, kPatientName), patientId.empty() ? u"" : u"ID " + patientId}, u", "));
  const std::u16string accession = OptionalText(file, top, kAccessionNumber);
  // The inner call joins date and time with a space, and the outer one sets commas between the
  // UID, that pair and the accession number.
  AppendHeadLine(text, u"Study      : ",
                 Joined({OptionalText(file, top, kStudyInstanceUid),
                         Joined({ReadableDate(OptionalText(file, top, kStudyDate)),
                                 ReadableTime(OptionalText(file, top, kStudyTime))},
                                u" "),
                         accession.empty() ? u"" : u"accession " + accession},
                        u", "));
  const std::u16string seriesNumber = OptionalText(file, top, kSeriesNumber);
  AppendHeadLine(text, u"Series     : ",
                 Joined({OptionalText(file, top, kSeriesInstanceUid),
                         seriesNumber.empty() ? u"" : u"number " + seriesNumber, OptionalText(file, top, kModality)},
                        u", "));
}

}  // namespace

StructuredReportText StructuredReport(const DicomFile& file) {
  StructuredReportText report;
  // Both attributes must be in the top level of the data set for the file to count as a report.
  // Only their presence is tested: a wrong VR still gives a report, with a mark in its text.
  // Otherwise the result is returned before anything is written to it.
  if (!Find(file.elements, kValueType) || !Find(file.elements, kContentSequence)) return report;
  report.present = true;
  AppendHead(file, report.text);
  report.text += u"\r\n=== Content Tree ===\r\n";
  // The data set itself is the root content item, hence file.elements, depth 0 and the path {1}.
  // Walk appends straight to report.text, behind the head and the heading, so these must already
  // be written.
  Walk walk{file, report.text, false, {1}};
  walk.Item(file.elements, 0, true);
  // `cut` has its final value only after the walk has returned.
  report.cut = walk.cut;
  return report;
}
