// Segmentations and parametric maps as pictures: single-bit frames packed across byte boundaries,
// FRACTIONAL segmentations, and Float and Double Float Pixel Data with their windows, NaN and
// infinities. Truth for the fixtures of tests/data/quantitative: pydicom's unpacking of the bits and
// the linear map make_quantitative.py computes; the rest are small files built here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "imaging/picture_budget.h"
#include "imaging/render_frame.h"
#include "imaging_fixture.h"

using namespace imaging_test;
using testing_dicom::Writer;

namespace {

ByteBuffer ReadQuantitative(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/quantitative/" + name, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of a binary PGM (P5, maximum 255) as written by make_quantitative.py.
std::vector<std::vector<uint8_t>> PgmRows(const ByteBuffer& pgm) {
  const std::string text(pgm.begin(), pgm.end());
  int width = 0, height = 0, maximum = 0, used = 0;
  if (std::sscanf(text.c_str(), "P5 %d %d %d%n", &width, &height, &maximum, &used) != 3) return {};
  const size_t at = size_t(used) + 1;
  if (at + size_t(width) * size_t(height) > pgm.size()) return {};
  std::vector<std::vector<uint8_t>> rows;
  for (int r = 0; r < height; ++r)
    rows.emplace_back(pgm.begin() + long(at + size_t(r) * width), pgm.begin() + long(at + size_t(r + 1) * width));
  return rows;
}

struct TruthCase {
  const char* fixture;
  int32_t frames;
};

// Little-endian bytes of float or double values.
template <typename T>
ByteBuffer FloatBytes(std::vector<T> values, bool bigEndian = false) {
  ByteBuffer out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  if (bigEndian)
    for (size_t i = 0; i < out.size(); i += sizeof(T))
      for (size_t a = i, b = i + sizeof(T) - 1; a < b; ++a, --b) std::swap(out[a], out[b]);
  return out;
}

struct FloatImage {
  int rows = 1, columns = 4;
  std::string photometric = "MONOCHROME2";
  std::string frames, center, width, function;
  int bitsAllocated = 32;  // as the file says it; the element decides
  int samples = 1;
  bool alsoIntegerPixelData = false;
};

// A float (OF, 7FE0,0008) or double float (OD, 7FE0,0009) image.
ByteBuffer FloatBody(const FloatImage& a, uint16_t element, const ByteBuffer& values, bool bigEndian = false) {
  Writer w(true, bigEndian);
  w.US(0x0028, 0x0002, {uint16_t(a.samples)}).Text(0x0028, 0x0004, "CS", a.photometric);
  if (!a.frames.empty()) w.Text(0x0028, 0x0008, "IS", a.frames);
  w.US(0x0028, 0x0010, {uint16_t(a.rows)}).US(0x0028, 0x0011, {uint16_t(a.columns)});
  w.US(0x0028, 0x0100, {uint16_t(a.bitsAllocated)});
  if (!a.center.empty()) w.Text(0x0028, 0x1050, "DS", a.center).Text(0x0028, 0x1051, "DS", a.width);
  if (!a.function.empty()) w.Text(0x0028, 0x1056, "CS", a.function);
  w.Bytes(0x7FE0, element, element == 0x0008 ? "OF" : "OD", values);
  if (a.alsoIntegerPixelData) w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer(size_t(a.rows * a.columns), 0x40));
  return w.bytes;
}

// A single-bit image of `frames` frames (written as Number of Frames) over the given packed bytes.
ByteBuffer BitBody(int rows, int columns, const std::string& frames, const ByteBuffer& packed, int bitsStored = 1,
                   int samples = 1, const std::string& photometric = "MONOCHROME2", bool bigEndian = false) {
  Writer w(true, bigEndian);
  w.US(0x0028, 0x0002, {uint16_t(samples)}).Text(0x0028, 0x0004, "CS", photometric);
  w.Text(0x0028, 0x0008, "IS", frames);
  w.US(0x0028, 0x0010, {uint16_t(rows)}).US(0x0028, 0x0011, {uint16_t(columns)});
  w.US(0x0028, 0x0100, {1}).US(0x0028, 0x0101, {uint16_t(bitsStored)});
  w.Bytes(0x7FE0, 0x0010, bigEndian ? "OW" : "OB", packed);
  return w.bytes;
}

std::vector<uint8_t> FirstRow(const DicomFile& file, int32_t frame = 0) {
  ImageDescription d;
  EXPECT_TRUE(DescribeImage(file, file.elements, d));
  ByteBuffer bmp;
  if (!RenderNativeFrame(file, d, frame, bmp)) return {};
  return BitmapRows(bmp).front();
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(QuantitativePictures, FixturesRenderAsTheirTruth) {
  static const TruthCase kCases[] = {{"seg_binary", 7}, {"seg_fractional", 2}, {"pmap_float", 3}, {"pmap_double", 2}};
  for (const TruthCase& c : kCases) {
    DicomFile file;
    file.bytes = ReadQuantitative(std::string(c.fixture) + ".dcm");
    file.fileSize = file.bytes.size();
    ASSERT_TRUE(LoadDicomBytes(file)) << c.fixture;
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(file, file.elements, d)) << c.fixture;
    for (int32_t frame = 0; frame < c.frames; ++frame) {
      const auto truth = PgmRows(ReadQuantitative(std::string(c.fixture) + "_" + std::to_string(frame + 1) + ".pgm"));
      ASSERT_FALSE(truth.empty()) << c.fixture << " " << frame;
      ByteBuffer bmp;
      ASSERT_TRUE(RenderNativeFrame(file, d, frame, bmp)) << c.fixture << " frame " << frame;
      EXPECT_EQ(BitmapRows(bmp), truth) << c.fixture << " frame " << frame;
      EXPECT_TRUE(PaddingIsZero(bmp)) << c.fixture;
    }
    ByteBuffer bmp;
    EXPECT_FALSE(RenderNativeFrame(file, d, c.frames, bmp)) << c.fixture << ": no frame past the last";
  }
}

TEST(QuantitativePictures, PixelDataElementDecidesTheSampleFormat) {
  struct Case {
    const char* what;
    uint16_t element;
    bool alsoIntegerPixelData;
    bool alsoOtherFloat;
    bool described;
    SampleFormat format;
    int32_t bitsAllocated;
  };
  static const Case kCases[] = {
      {"float", 0x0008, false, false, true, SampleFormat::float32, 32},
      {"double float", 0x0009, false, false, true, SampleFormat::float64, 64},
      {"integer pixel data wins, as it always has", 0x0008, true, false, true, SampleFormat::integer, 8},
      {"float and double float together say nothing", 0x0008, false, true, false, SampleFormat::integer, 0},
  };
  for (const Case& c : kCases) {
    FloatImage image;
    image.bitsAllocated = 8;  // the float element's width prevails over Bits Allocated
    image.alsoIntegerPixelData = c.alsoIntegerPixelData;
    ByteBuffer body = FloatBody(image, c.element, FloatBytes<float>({0, 1, 2, 3}));
    if (c.alsoOtherFloat) {
      Writer w;
      w.Bytes(0x7FE0, 0x0009, "OD", FloatBytes<double>({0, 1, 2, 3}));
      body = testing_dicom::Concat(body, w.bytes);
    }
    const DicomFile file = LoadBody(body);
    ImageDescription d;
    ASSERT_EQ(DescribeImage(file, file.elements, d), c.described) << c.what;
    if (!c.described) continue;
    EXPECT_EQ(d.sampleFormat, c.format) << c.what;
    EXPECT_EQ(d.bitsAllocated, c.bitsAllocated) << c.what;
    EXPECT_EQ(d.pixelData->element, c.alsoIntegerPixelData ? 0x0010 : c.element) << c.what;
  }
}

TEST(QuantitativePictures, OnlyMonochromeSingleSampleBitsAndFloatsAreGrayscale) {
  struct Case {
    const char* what;
    ByteBuffer body;
    ImageClass expected;
  };
  const ByteBuffer bits(4, 0xA5);
  FloatImage threeSamples;
  threeSamples.samples = 3;
  FloatImage palette;
  palette.photometric = "PALETTE COLOR";
  FloatImage mono1;
  mono1.photometric = "MONOCHROME1";
  const Case kCases[] = {
      {"1 bit MONOCHROME2", BitBody(2, 3, "1", bits), ImageClass::grayscale},
      {"1 bit MONOCHROME1", BitBody(2, 3, "1", bits, 1, 1, "MONOCHROME1"), ImageClass::grayscale},
      {"1 bit with 8 bits stored", BitBody(2, 3, "1", bits, 8), ImageClass::unsupported},
      {"1 bit with 3 samples", BitBody(2, 3, "1", bits, 1, 3, "RGB"), ImageClass::unsupported},
      {"1 bit PALETTE COLOR", BitBody(2, 3, "1", bits, 1, 1, "PALETTE COLOR"), ImageClass::unsupported},
      {"float MONOCHROME1", FloatBody(mono1, 0x0008, FloatBytes<float>({0, 1, 2, 3})), ImageClass::grayscale},
      {"float with 3 samples", FloatBody(threeSamples, 0x0008, FloatBytes<float>({0, 1, 2, 3})),
       ImageClass::unsupported},
      {"double float PALETTE COLOR", FloatBody(palette, 0x0009, FloatBytes<double>({0, 1, 2, 3})),
       ImageClass::unsupported},
  };
  for (const Case& c : kCases) {
    const DicomFile file = LoadBody(c.body);
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(file, file.elements, d)) << c.what;
    EXPECT_EQ(ClassifyImage(d), c.expected) << c.what;
    ByteBuffer bmp;
    EXPECT_EQ(RenderNativeFrame(file, d, 0, bmp), c.expected != ImageClass::unsupported) << c.what;
  }
}

// PS3.5 8.1.1: frames follow each other bit by bit; the second 3 x 3 frame starts at bit 1 of byte 1.
TEST(QuantitativePictures, BitFramesStartMidByteLeastSignificantBitFirst) {
  // Frame 1: bits 0-8 = 1 0 0 / 0 1 0 / 0 0 1; frame 2: bits 9-17 = 1 1 1 / 0 0 0 / 1 0 1.
  const std::vector<int> bitValues = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1};
  ByteBuffer packed(4, 0);
  for (size_t i = 0; i < bitValues.size(); ++i) packed[i / 8] |= uint8_t(bitValues[i] << (i % 8));
  for (bool bigEndian : {false, true}) {
    ByteBuffer words = packed;
    // A big endian OW value holds each word's low byte second.
    if (bigEndian)
      for (size_t i = 0; i + 1 < words.size(); i += 2) std::swap(words[i], words[i + 1]);
    const DicomFile file =
        LoadBody(BitBody(3, 3, "2", words, 1, 1, "MONOCHROME2", bigEndian), bigEndian ? kExplicitBig : kExplicitLittle);
    ImageDescription d;
    ASSERT_TRUE(DescribeImage(file, file.elements, d));
    ByteBuffer first, second;
    ASSERT_TRUE(RenderNativeFrame(file, d, 0, first));
    ASSERT_TRUE(RenderNativeFrame(file, d, 1, second));
    using Rows = std::vector<std::vector<uint8_t>>;
    EXPECT_EQ(BitmapRows(first), (Rows{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}})) << bigEndian;
    EXPECT_EQ(BitmapRows(second), (Rows{{255, 255, 255}, {0, 0, 0}, {255, 0, 255}})) << bigEndian;
  }
}

TEST(QuantitativePictures, BitFramesBeyondTheValueAreNotRead) {
  // 2 x 5 frames of 10 bits; 4 bytes hold three whole frames of the ten claimed.
  const DicomFile file = LoadBody(BitBody(2, 5, "10", ByteBuffer{0xFF, 0x00, 0x0F, 0x00}));
  ImageDescription d;
  ASSERT_TRUE(DescribeImage(file, file.elements, d));
  EXPECT_EQ(StoredBitFrames(d), 3);  // 32 bits: three frames of 10
  ByteBuffer bmp;
  EXPECT_TRUE(RenderNativeFrame(file, d, 2, bmp));
  EXPECT_FALSE(RenderNativeFrame(file, d, 3, bmp));
  EXPECT_FALSE(RenderNativeFrame(file, d, 9, bmp));

  // A value that claims more bytes than the file holds renders nothing past the file's end.
  DicomFile cut = LoadBody(BitBody(2, 5, "10", ByteBuffer(40, 0xFF)));
  cut.bytes.resize(cut.bytes.size() - 36);
  cut.fileSize = cut.bytes.size();
  ImageDescription c;
  ASSERT_TRUE(DescribeImage(cut, cut.elements, c));
  EXPECT_TRUE(RenderNativeFrame(cut, c, 0, bmp));
  EXPECT_FALSE(RenderNativeFrame(cut, c, 5, bmp));
}

TEST(QuantitativePictures, HugeBitFrameIsRefusedByTheBudget) {
  const DicomFile file = LoadBody(BitBody(65535, 65535, "1", ByteBuffer(16, 0xFF)));
  ImageDescription d;
  ASSERT_TRUE(DescribeImage(file, file.elements, d));
  EXPECT_EQ(ClassifyImage(d), ImageClass::grayscale);
  EXPECT_FALSE(PictureWithinBudget(d));
  ByteBuffer bmp;
  EXPECT_FALSE(RenderNativeFrame(file, d, 0, bmp));
  EXPECT_TRUE(bmp.empty());
}

TEST(QuantitativePictures, FloatWindowsAreExactAndNonFiniteValuesBlack) {
  struct Case {
    const char* what;
    std::string center, width, function, photometric;
    std::vector<double> values;
    std::vector<uint8_t> expected;
  };
  const Case kCases[] = {
      // LINEAR on floats is LINEAR_EXACT: centre 0.5 and width 1 span [0, 1], not a threshold at 0.
      {"LINEAR as LINEAR_EXACT",
       "0.5",
       "1",
       "LINEAR",
       "MONOCHROME2",
       {0, 0.25, 0.5, 1, 1.5, -0.5},
       {0, 64, 128, 255, 255, 0}},
      {"LINEAR as LINEAR_EXACT, narrow",
       "0.25",
       "0.5",
       "LINEAR",
       "MONOCHROME2",
       {0, 0.125, 0.25, 0.5, 0.6, -0.1},
       {0, 64, 128, 255, 255, 0}},
      {"no function is LINEAR", "0.5", "1", "", "MONOCHROME2", {0, 0.25, 0.5, 1, 1.5, -0.5}, {0, 64, 128, 255, 255, 0}},
      {"LINEAR_EXACT",
       "0.5",
       "1",
       "LINEAR_EXACT",
       "MONOCHROME2",
       {0, 0.25, 0.5, 1, 1.5, -0.5},
       {0, 64, 128, 255, 255, 0}},
      // 255 / (1 + e^0) = 127.5, cut to 127; 255 / (1 + e^-4) = 250.4.
      {"SIGMOID stays SIGMOID",
       "0.5",
       "1",
       "SIGMOID",
       "MONOCHROME2",
       {0.5, 1.5, kNaN, -kInf, kInf, 0.5},
       {127, 250, 0, 0, 0, 127}},
      {"finite range", "", "", "", "MONOCHROME2", {10, kNaN, 20, kInf, -kInf, 15}, {0, 0, 255, 0, 0, 128}},
      // Black is black whatever the polarity.
      {"finite range MONOCHROME1", "", "", "", "MONOCHROME1", {10, kNaN, 20, kInf, -kInf, 15}, {255, 0, 0, 0, 0, 127}},
      {"nothing finite", "", "", "", "MONOCHROME2", {kNaN, kInf, -kInf, kNaN, kNaN, kInf}, {0, 0, 0, 0, 0, 0}},
      {"all equal", "", "", "", "MONOCHROME2", {3, 3, 3, 3, kNaN, 3}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    FloatImage image;
    image.columns = int(c.values.size());
    image.center = c.center;
    image.width = c.width;
    image.function = c.function;
    image.photometric = c.photometric;
    std::vector<float> singles(c.values.begin(), c.values.end());
    for (bool bigEndian : {false, true}) {
      const std::string syntax = bigEndian ? kExplicitBig : kExplicitLittle;
      EXPECT_EQ(FirstRow(LoadBody(FloatBody(image, 0x0008, FloatBytes(singles, bigEndian), bigEndian), syntax)),
                c.expected)
          << c.what << " float, big endian " << bigEndian;
      image.bitsAllocated = 64;
      EXPECT_EQ(FirstRow(LoadBody(FloatBody(image, 0x0009, FloatBytes(c.values, bigEndian), bigEndian), syntax)),
                c.expected)
          << c.what << " double, big endian " << bigEndian;
      image.bitsAllocated = 32;
    }
  }
}

// A value whose length is no multiple of the sample size: the whole frames render, the rest is left.
TEST(QuantitativePictures, FloatValueWithAPartialSampleRendersItsWholeFrames) {
  FloatImage image;
  image.frames = "3";
  ByteBuffer values = FloatBytes<float>({0, 1, 2, 3, 4, 5, 6, 7});
  values.insert(values.end(), {0x00, 0x00});  // half a sample; the value's length stays even
  const DicomFile file = LoadBody(FloatBody(image, 0x0008, values));
  ImageDescription d;
  ASSERT_TRUE(DescribeImage(file, file.elements, d));
  ByteBuffer bmp;
  EXPECT_TRUE(RenderNativeFrame(file, d, 1, bmp));
  EXPECT_EQ(BitmapRows(bmp).front(), (std::vector<uint8_t>{0, 85, 170, 255}));
  EXPECT_FALSE(RenderNativeFrame(file, d, 2, bmp));
}

// PS3.3 C.8.20.2.3: the Maximum Fractional Value is full probability or occupancy, shown white.
TEST(QuantitativePictures, FractionalSegmentationScalesByItsMaximumFractionalValue) {
  struct Case {
    const char* what;
    std::string type;
    int maximum;  // -1: not written
    std::vector<uint8_t> expected;
  };
  const std::vector<uint8_t> stored = {0, 50, 100, 200};
  const Case kCases[] = {
      {"FRACTIONAL, maximum 100", "FRACTIONAL", 100, {0, 128, 255, 255}},
      {"FRACTIONAL, maximum 255", "FRACTIONAL", 255, {0, 50, 100, 200}},
      {"FRACTIONAL without a maximum", "FRACTIONAL", -1, {0, 50, 100, 200}},
      {"BINARY keeps its bytes", "BINARY", 100, {0, 50, 100, 200}},
  };
  for (const Case& c : kCases) {
    ImageAttributes a;
    a.columns = 4;
    a.bitsAllocated = 8;
    a.pixels = ByteBuffer(stored.begin(), stored.end());
    const ByteBuffer body = ImageBody(a, false, [&](Writer& w) {
      w.Text(0x0062, 0x0001, "CS", c.type);
      if (c.maximum >= 0) w.US(0x0062, 0x000E, {uint16_t(c.maximum)});
    });
    EXPECT_EQ(FirstRow(LoadBody(body)), c.expected) << c.what;
  }
}
