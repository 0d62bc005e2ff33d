// Encapsulated pixel data split into frames: PS3.5 A.4's rules for the Basic Offset Table.
#include "dicom/encapsulated_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "dicom/values.h"
#include "support/dicom_writer.h"

namespace {

using testing_dicom::Concat;
using testing_dicom::EncapsulatedFile;
using testing_dicom::Filled;
using testing_dicom::Preamble;
using testing_dicom::Writer;

DicomFile Load(ByteBuffer bytes) {
  DicomFile file;
  file.bytes = std::move(bytes);
  EXPECT_TRUE(LoadDicomBytes(file));
  return file;
}

struct SplitCase {
  const char* what;
  int numberOfFrames;
  std::vector<uint32_t> offsets;         // Basic Offset Table
  std::vector<size_t> fragmentSizes;     // fragments after it
  std::vector<std::vector<int>> frames;  // expected fragment numbers (from 0) of each frame
  bool bigEndian = false;
};

TEST(SplitEncapsulatedFrames, FollowsOffsetTableRules) {
  // Each fragment item is 8 bytes of header plus its size.
  const SplitCase cases[] = {
      {"single frame takes every fragment", 1, {}, {10, 20, 30}, {{0, 1, 2}}},
      {"single frame ignores its offset table", 1, {0}, {10, 20}, {{0, 1}}},
      {"one fragment per frame without offset table", 3, {}, {10, 20, 30}, {{0}, {1}, {2}}},
      {"fragment count unlike frame count without table", 2, {}, {4, 4, 4, 4}, {{0, 1, 2, 3}}},
      {"offset table places several fragments per frame", 2, {0, 36}, {10, 10, 6, 6}, {{0, 1}, {2, 3}}},
      {"offset table wins over one fragment per frame", 3, {0, 18, 18}, {10, 10, 10}, {{0}, {}, {1, 2}}},
      {"offsets beyond the data leave later frames empty", 2, {0, 30000}, {10, 10, 10}, {{0, 1, 2}, {}}},
      {"first offset is never consulted", 2, {500, 18}, {10, 10}, {{0}, {1}}},
      {"offset inside a fragment starts the frame at the next", 2, {0, 5}, {10, 10, 10}, {{0}, {1, 2}}},
      {"table of the wrong length falls back to counting", 2, {0, 18, 36}, {10, 10}, {{0}, {1}}},
      {"table of the wrong length and wrong count: one frame", 2, {0}, {10, 10, 10}, {{0, 1, 2}}},
      {"zero frames declared counts as one", 0, {}, {10, 10}, {{0, 1}}},
      {"negative frames declared counts as one", -3, {}, {10, 10}, {{0, 1}}},
      {"no fragment after the table: no frames", 2, {0, 0}, {}, {}},
      {"big endian offset table", 2, {0, 18}, {10, 10, 10}, {{0}, {1, 2}}, true},
  };
  for (const SplitCase& c : cases) {
    std::vector<ByteBuffer> fragments;
    for (size_t i = 0; i < c.fragmentSizes.size(); ++i)
      fragments.push_back(Filled(c.fragmentSizes[i], uint8_t(i * 16)));
    const DicomFile file = Load(EncapsulatedFile(c.bigEndian ? "1.2.840.10008.1.2.2" : "1.2.840.10008.1.2.4.50",
                                                 c.numberOfFrames, c.offsets, fragments, c.bigEndian));
    const DicomElement* pixelData = FindElement(file.elements, 0x7FE0, 0x0010);
    ASSERT_NE(pixelData, nullptr) << c.what;
    ASSERT_EQ(pixelData->fragments.size(), c.fragmentSizes.size() + 1) << c.what;

    const std::vector<FrameSpans> frames = SplitEncapsulatedFrames(file, *pixelData, c.numberOfFrames);
    ASSERT_EQ(frames.size(), c.frames.size()) << c.what;
    for (size_t f = 0; f < frames.size(); ++f) {
      ASSERT_EQ(frames[f].size(), c.frames[f].size()) << c.what << ", frame " << f;
      for (size_t k = 0; k < frames[f].size(); ++k) {
        const FragmentSpan& expected = pixelData->fragments[size_t(c.frames[f][k]) + 1];
        EXPECT_EQ(frames[f][k].offset, expected.offset) << c.what << ", frame " << f;
        EXPECT_EQ(frames[f][k].length, expected.length) << c.what << ", frame " << f;
      }
    }
  }
}

TEST(SplitEncapsulatedFrames, NativePixelDataHasNoFrames) {
  Writer w;
  w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {2}).Bytes(0x7FE0, 0x0010, "OW", Filled(8, 0));
  const DicomFile file = Load(Concat(Preamble("1.2.840.10008.1.2.1"), w.bytes));
  const DicomElement* pixelData = FindElement(file.elements, 0x7FE0, 0x0010);
  ASSERT_NE(pixelData, nullptr);
  EXPECT_TRUE(SplitEncapsulatedFrames(file, *pixelData, 1).empty());
}

}  // namespace
