// A frame's plan: what it refuses and why, the tables it loads once for every frame that shares them,
// and rendering from it. Large frames map each possible sample value once; the pictures must be
// those of the sample-by-sample mapping of small frames.
#include "imaging/frame_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/render_frame.h"
#include "imaging_fixture.h"

using namespace imaging_test;

namespace {

// A Modality LUT Sequence (0028,3000) or VOI LUT Sequence (0028,3010) item of `entries` 16-bit
// entries from `first`, each entry i mapped to (i * step) & mask.
void LutSequence(testing_dicom::Writer& w, uint16_t element, uint16_t entries, uint16_t first, int bits, int step) {
  std::vector<int> data;
  for (int i = 0; i < entries; ++i) data.push_back((i * step) & ((1 << bits) - 1));
  w.Header(0x0028, element, "SQ", testing_dicom::kUndefined).Item();
  w.US(0x0028, 0x3002, {entries, first, uint16_t(bits)});
  w.Bytes(0x0028, 0x3006, "OW", Le16(data));
  w.ItemEnd().SequenceEnd();
}

struct ToneCase {
  const char* name;
  int bitsAllocated;
  int bitsStored;
  int pixelRepresentation;
  std::string photometric;
  std::string center, width, intercept, slope;
  std::string function;  // VOI LUT Function, empty when not written
  bool modalityLut;
  bool voiLut;
  bool bigEndian;
};

const ToneCase kToneCases[] = {
    {"ValueRangeTwelveBits", 16, 12, 0, "MONOCHROME2", "", "", "", "", "", false, false, false},
    {"SignedRescaledInverted", 16, 16, 1, "MONOCHROME1", "", "", "100", "-1.5", "", false, false, false},
    {"LinearWindow", 16, 12, 0, "MONOCHROME2", "1024", "700", "", "", "", false, false, false},
    {"LinearExactWindow", 16, 16, 1, "MONOCHROME2", "-20", "3000", "", "", "LINEAR_EXACT", false, false, false},
    {"SigmoidWindow", 16, 12, 0, "MONOCHROME2", "2000", "900", "-1024", "1", "SIGMOID", false, false, false},
    {"ModalityLutThenValueRange", 16, 12, 0, "MONOCHROME2", "", "", "", "", "", true, false, false},
    {"VoiLut", 16, 16, 0, "MONOCHROME2", "", "", "", "", "", false, true, false},
    {"BigEndianWindow", 16, 14, 1, "MONOCHROME2", "0", "5000", "", "", "", false, false, true},
    {"SignedSevenBitBytes", 8, 7, 1, "MONOCHROME2", "", "", "", "", "", false, false, false},
    {"ByteWindow", 8, 8, 0, "MONOCHROME1", "90", "60", "", "", "", false, false, false},
};

// `rows` rows of the same 256 distinct sample values, each row in its own order: every row holds the
// frame's whole range, so a row alone maps as it does inside the frame.
ByteBuffer PermutedRows(const ToneCase& c, int rows, std::vector<std::vector<uint16_t>>& values) {
  std::mt19937 random(28);
  std::vector<uint16_t> set;
  if (c.bitsAllocated == 8) {
    for (int v = 0; v < 256; ++v) set.push_back(uint16_t(v));
  } else {
    while (set.size() < 256) {
      const uint16_t v = uint16_t(random());
      if (std::find(set.begin(), set.end(), v) == set.end()) set.push_back(v);
    }
  }
  ByteBuffer pixels;
  values.clear();
  for (int r = 0; r < rows; ++r) {
    std::shuffle(set.begin(), set.end(), random);
    values.push_back(set);
    for (uint16_t v : set) {
      if (c.bitsAllocated == 8) {
        pixels.push_back(uint8_t(v));
      } else if (c.bigEndian) {
        pixels.push_back(uint8_t(v >> 8));
        pixels.push_back(uint8_t(v));
      } else {
        pixels.push_back(uint8_t(v));
        pixels.push_back(uint8_t(v >> 8));
      }
    }
  }
  return pixels;
}

bool RenderTone(const ToneCase& c, int rows, const ByteBuffer& pixels, ByteBuffer& bmp) {
  ImageAttributes a;
  a.rows = rows;
  a.columns = 256;
  a.bitsAllocated = c.bitsAllocated;
  a.bitsStored = c.bitsStored;
  a.pixelRepresentation = c.pixelRepresentation;
  a.photometric = c.photometric;
  a.center = c.center;
  a.width = c.width;
  a.intercept = c.intercept;
  a.slope = c.slope;
  a.pixels = pixels;
  const ByteBuffer body = ImageBody(a, c.bigEndian, [&](testing_dicom::Writer& w) {
    if (!c.function.empty()) w.Text(0x0028, 0x1056, "CS", c.function);
    if (c.modalityLut) LutSequence(w, 0x3000, 4096, 0, 16, 13);
    if (c.voiLut) LutSequence(w, 0x3010, 4096, 30000, 12, 1);
  });
  const DicomFile file = LoadBody(body, c.bigEndian ? kExplicitBig : kExplicitLittle);
  ImageDescription d;
  return DescribeImage(file, file.elements, d) && RenderNativeFrame(file, d, 0, bmp);
}

class ToneTest : public testing::TestWithParam<ToneCase> {};

TEST_P(ToneTest, LargeFrameRowsAreTheRowsOfSmallFramesOfTheSameValues) {
  const ToneCase& c = GetParam();
  std::vector<std::vector<uint16_t>> values;
  const ByteBuffer pixels = PermutedRows(c, 256, values);  // 65536 pixels: mapped through a table
  ByteBuffer large;
  ASSERT_TRUE(RenderTone(c, 256, pixels, large));
  const auto largeRows = BitmapRows(large);
  ASSERT_EQ(largeRows.size(), 256u);
  const size_t rowBytes = pixels.size() / 256;
  for (size_t r : {size_t(0), size_t(1), size_t(77), size_t(255)}) {
    const ByteBuffer row(pixels.begin() + ptrdiff_t(r * rowBytes), pixels.begin() + ptrdiff_t((r + 1) * rowBytes));
    ByteBuffer small;
    ASSERT_TRUE(RenderTone(c, 1, row, small));
    const auto smallRows = BitmapRows(small);
    ASSERT_EQ(smallRows.size(), 1u);
    EXPECT_EQ(smallRows[0], largeRows[r]) << "row " << r;
  }
  // The mapping is not constant: a case that rendered everything one gray would prove nothing.
  EXPECT_NE(*std::min_element(largeRows[0].begin(), largeRows[0].end()),
            *std::max_element(largeRows[0].begin(), largeRows[0].end()));
}

INSTANTIATE_TEST_SUITE_P(Gray, ToneTest, testing::ValuesIn(kToneCases),
                         [](const testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

DicomFile PaletteAndLutFile(bool withPalette) {
  ImageAttributes a;
  a.rows = a.columns = 2;
  a.bitsAllocated = 8;
  a.photometric = withPalette ? "PALETTE COLOR" : "MONOCHROME2";
  a.pixels = {0, 1, 2, 3};
  return LoadBody(ImageBody(a, false, [&](testing_dicom::Writer& w) {
    if (withPalette) {
      w.US(0x0028, 0x1101, {4, 0, 8}).US(0x0028, 0x1102, {4, 0, 8}).US(0x0028, 0x1103, {4, 0, 8});
      w.Bytes(0x0028, 0x1201, "OW", {1, 2, 3, 4}).Bytes(0x0028, 0x1202, "OW", {5, 6, 7, 8});
      w.Bytes(0x0028, 0x1203, "OW", {9, 10, 11, 12});
    } else {
      LutSequence(w, 0x3000, 256, 0, 16, 7);
      LutSequence(w, 0x3010, 256, 0, 8, 1);
    }
  }));
}

TEST(PlanFrame, TablesAreLoadedOnceForEveryFrameThatSharesThem) {
  for (bool palette : {false, true}) {
    const DicomFile file = PaletteAndLutFile(palette);
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(file, file.elements, d));
    PlanTables tables;
    FramePlan first, second, alone;
    ASSERT_EQ(PlanFrame(file, DescribeFrame(file, d, 0), first, &tables), PlanStatus::ok);
    ASSERT_EQ(PlanFrame(file, DescribeFrame(file, d, 1), second, &tables), PlanStatus::ok);
    ASSERT_EQ(PlanFrame(file, d, alone), PlanStatus::ok);
    if (palette) {
      ASSERT_TRUE(first.palette);
      EXPECT_EQ(first.palette.get(), second.palette.get());
      EXPECT_NE(first.palette.get(), alone.palette.get());
      EXPECT_EQ(first.palette->bytes[2], (ByteBuffer{1, 2, 3, 4}));  // red, last in the bitmap's order
      EXPECT_EQ(first.palette->width[0], 1);                         // four bytes for four entries
    } else {
      ASSERT_TRUE(first.modalityLut && first.voiLut);
      EXPECT_EQ(first.modalityLut.get(), second.modalityLut.get());
      EXPECT_EQ(first.voiLut.get(), second.voiLut.get());
      EXPECT_NE(first.modalityLut.get(), alone.modalityLut.get());
      EXPECT_EQ(first.modalityLut->entries[3], 21);
    }
  }
}

TEST(PlanFrame, RefusalsNameTheirReason) {
  struct Case {
    const char* name;
    ImageAttributes attributes;
    PlanStatus status;
  };
  ImageAttributes twoSamples;
  twoSamples.samples = 2;
  ImageAttributes huge;
  huge.rows = huge.columns = 16384;  // 512 MiB of 16-bit samples
  ImageAttributes palette;
  palette.bitsAllocated = 8;
  palette.photometric = "PALETTE COLOR";
  palette.pixels = {0};
  ImageAttributes gray;
  gray.pixels = {0, 0};
  const Case cases[] = {
      {"two samples a pixel", twoSamples, PlanStatus::unsupportedImage},
      {"past the budget", huge, PlanStatus::overBudget},
      {"palette without tables", palette, PlanStatus::noPalette},
      {"one gray pixel", gray, PlanStatus::ok},
  };
  for (const Case& c : cases) {
    const DicomFile file = LoadBody(ImageBody(c.attributes));
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(file, file.elements, d)) << c.name;
    FramePlan plan;
    EXPECT_EQ(PlanFrame(file, d, plan), c.status) << c.name;
  }
}

}  // namespace
