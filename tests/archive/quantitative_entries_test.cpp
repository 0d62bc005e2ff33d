// The listing of segmentations and parametric maps (tests/data/quantitative): a picture pair per
// single-bit or float frame, and the raw value in Images under the name of its element.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "support/dicom_writer.h"

namespace {

using testing_dicom::Writer;

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

std::unique_ptr<ArchiveHandle> OpenBytes(ByteBuffer bytes) {
  auto handle = std::make_unique<ArchiveHandle>();
  handle->archivePath = u"C:\\data\\map.dcm";
  handle->file.bytes = std::move(bytes);
  handle->file.fileSize = handle->file.bytes.size();
  EXPECT_TRUE(LoadDicomBytes(handle->file));
  BuildEntryList(*handle);
  return handle;
}

std::unique_ptr<ArchiveHandle> OpenFixture(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/quantitative/" + name, std::ios::binary);
  return OpenBytes(ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Names under Images\ and Binary\, with the size of every entry that is not a picture.
std::vector<std::string> Listing(const ArchiveHandle& handle) {
  std::vector<std::string> names;
  for (const VirtualEntry& e : handle.entries) {
    std::string name = Narrow(e.name);
    if (name.rfind("Images\\", 0) != 0 && name.rfind("Binary\\", 0) != 0) continue;
    const bool picture = name.ends_with(".png") || name.ends_with(".jpg");
    names.push_back(picture ? name : name + " " + std::to_string(e.size));
  }
  return names;
}

std::vector<std::string> Frames(int count, const std::string& raw) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i)
    for (const char* extension : {".png", ".jpg"}) names.push_back("Images\\Frame_000" + std::to_string(i) + extension);
  names.push_back(raw);
  return names;
}

}  // namespace

TEST(QuantitativeEntries, FixturesListAPicturePerFrameAndTheirRawValue) {
  struct Case {
    const char* fixture;
    std::vector<std::string> expected;
  };
  // 7 x 874 bits in 766 bytes; 3 x 13 x 17 floats; 2 x 9 x 11 doubles.
  std::vector<std::string> floatMap = {"Binary\\7FE0-0008_FloatPixelData.bin 2652"};
  for (const std::string& name : Frames(3, "Images\\FloatPixelData.raw 2652")) floatMap.push_back(name);
  std::vector<std::string> doubleMap = {"Binary\\7FE0-0009_DoubleFloatPixelData.bin 1584"};
  for (const std::string& name : Frames(2, "Images\\DoubleFloatPixelData.raw 1584")) doubleMap.push_back(name);
  const Case kCases[] = {
      {"seg_binary.dcm", Frames(7, "Images\\PixelData.raw 766")},
      {"seg_fractional.dcm", Frames(2, "Images\\PixelData.raw 300")},
      {"pmap_float.dcm", floatMap},
      {"pmap_double.dcm", doubleMap},
  };
  for (const Case& c : kCases) {
    const auto handle = OpenFixture(c.fixture);
    EXPECT_EQ(Listing(*handle), c.expected) << c.fixture;
    // At most 32 pictures: all were made at open (none failed, or it would be missing).
    for (const VirtualEntry& e : handle->entries)
      EXPECT_TRUE(e.isCached || !e.sizeIsEstimate) << c.fixture << " " << Narrow(e.name);
  }
}

TEST(QuantitativeEntries, BadPixelDataListsWhatIsThere) {
  struct Case {
    const char* what;
    uint16_t element;
    const char* vr;
    int bitsAllocated, bitsStored, samples;
    std::string frames;
    size_t valueBytes;
    bool alsoIntegerPixelData;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      // 2 x 5 bits a frame: 4 bytes hold 3 of the 10 frames claimed.
      {"bit frames claimed beyond the value", 0x0010, "OB", 1, 1, 1, "10", 4, false,
       Frames(3, "Images\\PixelData.raw 4")},
      {"1 bit allocated, 8 stored", 0x0010, "OB", 1, 8, 1, "1", 4, false, {"Images\\PixelData.raw 4"}},
      {"1 bit allocated, 3 samples", 0x0010, "OB", 1, 1, 3, "1", 4, false, {"Images\\PixelData.raw 4"}},
      // 2 x 5 floats are 40 bytes a frame; 90 bytes hold two and a half samples more.
      {"float value of no whole number of samples", 0x0008, "OF", 32, 32, 1, "3", 90, false,
       [] {
         std::vector<std::string> names = {"Binary\\7FE0-0008_FloatPixelData.bin 90"};
         for (const std::string& name : Frames(2, "Images\\FloatPixelData.raw 90")) names.push_back(name);
         return names;
       }()},
      // Pixel Data is the image; the float value stays a binary value.
      {"both Pixel Data and Float Pixel Data",
       0x0008,
       "OF",
       8,
       8,
       1,
       "1",
       40,
       true,
       {"Binary\\7FE0-0008_FloatPixelData.bin 40", "Images\\Frame_0001.png", "Images\\Frame_0001.jpg",
        "Images\\PixelData.raw 10"}},
  };
  for (const Case& c : kCases) {
    Writer w;
    w.US(0x0028, 0x0002, {uint16_t(c.samples)}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    w.Text(0x0028, 0x0008, "IS", c.frames);
    w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {5});
    w.US(0x0028, 0x0100, {uint16_t(c.bitsAllocated)}).US(0x0028, 0x0101, {uint16_t(c.bitsStored)});
    ByteBuffer value(c.valueBytes);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i * 37);
    w.Bytes(0x7FE0, c.element, c.vr, value);
    if (c.alsoIntegerPixelData) w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer(10, 0x80));
    const auto handle = OpenBytes(testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), w.bytes));
    EXPECT_EQ(Listing(*handle), c.expected) << c.what;
  }
}
