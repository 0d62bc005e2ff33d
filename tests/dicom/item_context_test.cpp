// What a sequence item brings of its own to the elements inside it: a Specific Character Set
// (0008,0005) that governs the item and the items nested in it (PS3.5 6.1.2.5.4), and, inside a
// UN sequence of an explicit VR file, implicit VR whose ambiguous VRs are resolved as an implicit
// VR file's (PS3.5 6.2.2, Annex A.1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/dicom_file.h"
#include "dicom/values.h"
#include "support/dicom_writer.h"

using testing_dicom::Concat;
using testing_dicom::kUndefined;
using testing_dicom::Preamble;
using testing_dicom::Writer;

namespace {

// 0xB0 is U+00B0 (degree sign) in ISO 8859-1 and U+0410 (Cyrillic A) in ISO 8859-5.
const std::string kName = "\xB0^X";
constexpr char16_t kLatin1[] = u"\u00B0^X";
constexpr char16_t kCyrillic[] = u"\u0410^X";

// The element at `path`: tags, each but the last followed by the index of an item in it.
const DicomElement* At(const DicomFile& file, const std::vector<uint32_t>& path) {
  const std::vector<DicomElement>* level = &file.elements;
  const DicomElement* found = nullptr;
  for (size_t i = 0; i < path.size(); i += 2) {
    found = nullptr;
    for (const DicomElement& e : *level)
      if (e.Tag() == path[i]) found = &e;
    if (!found || i + 1 >= path.size()) break;
    if (path[i + 1] >= found->items.size()) return nullptr;
    level = &found->items[path[i + 1]].elements;
  }
  return found;
}

DicomFile Load(const ByteBuffer& dataSet, const char* syntax = "1.2.840.10008.1.2.1") {
  DicomFile file;
  file.bytes = Concat(Preamble(syntax), dataSet);
  EXPECT_TRUE(LoadDicomBytes(file));
  return file;
}

TEST(ItemContext, SpecificCharacterSetOfAnItemGovernsItAndTheItemsInside) {
  // Top level ISO 8859-1; the first item of (0008,1110) ISO 8859-5, with a nested item that has
  // none (it inherits) and one that has ISO 8859-1 again; the second item has none of its own.
  Writer w;
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 100");
  w.Header(0x0008, 0x1110, "SQ", kUndefined).Item();
  w.Text(0x0008, 0x0005, "CS", "ISO_IR 144").Text(0x0010, 0x0010, "PN", kName);
  w.Header(0x0008, 0x1115, "SQ", kUndefined);
  w.Item().Text(0x0010, 0x0010, "PN", kName).ItemEnd();
  w.Item().Text(0x0008, 0x0005, "CS", "ISO_IR 100").Text(0x0010, 0x0010, "PN", kName).ItemEnd();
  w.SequenceEnd();
  w.Text(0x0010, 0x0020, "LO", kName).ItemEnd();
  w.Item().Text(0x0010, 0x0010, "PN", kName).ItemEnd().SequenceEnd();
  w.Text(0x0010, 0x0010, "PN", kName);
  const DicomFile file = Load(w.bytes);

  struct Case {
    const char* where;
    std::vector<uint32_t> path;
    const char16_t* text;
  };
  const Case cases[] = {
      {"the item's own", {0x00081110, 0, 0x00100010}, kCyrillic},
      {"after a nested sequence, still the item's", {0x00081110, 0, 0x00100020}, kCyrillic},
      {"a nested item without one inherits", {0x00081110, 0, 0x00081115, 0, 0x00100010}, kCyrillic},
      {"a nested item with its own", {0x00081110, 0, 0x00081115, 1, 0x00100010}, kLatin1},
      {"a sibling item without one", {0x00081110, 1, 0x00100010}, kLatin1},
      {"the top level after the sequence", {0x00100010}, kLatin1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const DicomElement* e = At(file, c.path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ElementString(file, *e), c.text);
  }
}

TEST(ItemContext, AmbiguousVrsInsideAUnSequenceOfAnExplicitVrFileAreResolved) {
  // The items of a UN sequence are implicit VR: there (0028,0106) takes SS from the Pixel
  // Representation of its item; at the top level the file states US and US stays.
  Writer item(false);
  item.US(0x0028, 0x0103, {1}).US(0x0028, 0x0106, {0xFFFE}).US(0x0028, 0x0107, {0x0100});
  Writer w;
  w.US(0x0028, 0x0103, {0}).US(0x0028, 0x0106, {0xFFFE});
  w.Header(0x0040, 0x0275, "UN", kUndefined).Item(uint32_t(item.bytes.size())).Raw(item.bytes).SequenceEnd();
  const DicomFile file = Load(w.bytes);

  struct Case {
    const char* where;
    std::vector<uint32_t> path;
    const char* vr;
    double first;
  };
  const Case cases[] = {
      {"in the UN sequence's item", {0x00400275, 0, 0x00280106}, "SS", -2},
      {"in the UN sequence's item, positive", {0x00400275, 0, 0x00280107}, "SS", 256},
      {"stated at the top level", {0x00280106}, "US", 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const DicomElement* e = At(file, c.path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->vr, 2), c.vr);
    const std::vector<double> numbers = ElementNumbers(file, e);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers[0], c.first);
  }
}

}  // namespace
