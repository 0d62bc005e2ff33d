/*
 * Checks how image attributes are read from a data set, how they decide the image class, and how
 * large the rendered bitmap will be. Most tests write elements with Writer, load them through
 * LoadBody and inspect the resulting description. Where only classification or size matters, the
 * description is filled in by hand, with a dummy element standing for the pixel data.
 */
#include "imaging/image_description.h"

#include <gtest/gtest.h>

#include "imaging_fixture.h"

using imaging_test::LoadBody;
using testing_dicom::Writer;

namespace {

// A failed description is reported without stopping the test, which then goes on with whatever `d`
// holds.
ImageDescription Describe(const DicomFile& file) {
  ImageDescription d;
  EXPECT_TRUE(DescribeImage(file, file.elements, d));
  return d;
}

// A grayscale data set with the given extra group 0028 text elements, in tag order.
Writer GrayBase(int rows, int columns) {
  Writer w;
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.US(0x0028, 0x0010, {uint16_t(rows)}).US(0x0028, 0x0011, {uint16_t(columns)});
  return w;
}

}  // namespace

TEST(DescribeImage, FailsWithDefaultsWhenThereIsNoPixelData) {
  Writer w;
  w.US(0x0028, 0x0010, {4});
  DicomFile file = LoadBody(w.bytes);
  ImageDescription d;
  // A stale value, to show that DescribeImage resets its output even when it returns false.
  d.rows = 99;
  EXPECT_FALSE(DescribeImage(file, file.elements, d));
  EXPECT_EQ(d.rows, 0);
  EXPECT_EQ(d.bitsAllocated, 0);
  EXPECT_EQ(d.samplesPerPixel, 1);
  EXPECT_EQ(d.pixelData, nullptr);
}

TEST(DescribeImage, MissingBitsTakeSixteenAndStoredFollowsAllocated) {
  Writer w = GrayBase(2, 3);
  // Neither bit attribute is written here. The 12 bytes fit 2 x 3 pixels at the assumed 16 bits.
  w.Bytes(0x7FE0, 0x0010, "OW", ByteBuffer(12));
  ImageDescription d = Describe(LoadBody(w.bytes));
  EXPECT_EQ(d.bitsAllocated, 16);
  EXPECT_EQ(d.bitsStored, 16);

  Writer w8 = GrayBase(2, 3);
  w8.US(0x0028, 0x0100, {8}).Bytes(0x7FE0, 0x0010, "OW", ByteBuffer(6));
  ImageDescription d8 = Describe(LoadBody(w8.bytes));
  EXPECT_EQ(d8.bitsAllocated, 8);
  EXPECT_EQ(d8.bitsStored, 8);
}

TEST(DescribeImage, FrameCountAndSlopeDefaultsReplaceZero) {
  // An empty string means the element is not written at all, so both absent and zero values are
  // covered. A slope of 0 would map every stored value to the intercept, hence the replacement by
  // 1; frame counts of 0 and -3 become 1 too.
  struct Case {
    const char* frames;
    const char* slope;
    int32_t expectedFrames;
    double expectedSlope;
  } cases[] = {{"0", "0", 1, 1.0}, {"", "0.5", 1, 0.5}, {"12", "2", 12, 2.0}, {"-3", "", 1, 1.0}};
  for (const Case& c : cases) {
    Writer w = GrayBase(1, 1);
    if (*c.frames) w.Text(0x0028, 0x0008, "IS", c.frames);
    if (*c.slope) w.Text(0x0028, 0x1053, "DS", c.slope);
    w.Bytes(0x7FE0, 0x0010, "OW", ByteBuffer(2));
    ImageDescription d = Describe(LoadBody(w.bytes));
    EXPECT_EQ(d.numberOfFrames, c.expectedFrames) << c.frames;
    EXPECT_EQ(d.rescaleSlope, c.expectedSlope) << c.slope;
  }
}

TEST(DescribeImage, UsesOnlyTheFirstWindowAndNeedsPositiveWidth) {
  // A backslash separates the values of one element. In the last case the second width, 100, is
  // positive but must not stand in for the first, -5. Without a usable window both numbers stay 0,
  // even when a valid center such as 40 was given.
  struct Case {
    const char* center;
    const char* width;
    bool hasWindow;
    double expectedCenter, expectedWidth;
  } cases[] = {{"40\\400", "400\\1500", true, 40, 400},
               {"40", "0", false, 0, 0},
               {"", "400", false, 0, 0},
               {"10", "-5\\100", false, 0, 0}};
  for (const Case& c : cases) {
    Writer w = GrayBase(1, 1);
    if (*c.center) w.Text(0x0028, 0x1050, "DS", c.center);
    if (*c.width) w.Text(0x0028, 0x1051, "DS", c.width);
    w.Bytes(0x7FE0, 0x0010, "OW", ByteBuffer(2));
    ImageDescription d = Describe(LoadBody(w.bytes));
    EXPECT_EQ(d.hasWindow, c.hasWindow) << c.center << " / " << c.width;
    EXPECT_EQ(d.windowCenter, c.expectedCenter);
    EXPECT_EQ(d.windowWidth, c.expectedWidth);
  }
}

TEST(DescribeImage, IconItemDoesNotInheritTopLevelAttributes) {
  Writer w = GrayBase(4, 4);
  w.Header(0x0088, 0x0200, "SQ", testing_dicom::kUndefined).Item();
  w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {2}).US(0x0028, 0x0100, {8});
  w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer(4));
  w.ItemEnd().SequenceEnd();
  w.US(0x0028, 0x0100, {16}).Bytes(0x7FE0, 0x0010, "OW", ByteBuffer(32));
  DicomFile file = LoadBody(w.bytes);
  ImageDescription top = Describe(file);
  // GrayBase writes four elements, at indexes 0 to 3, so the icon sequence is at 4. Adding an
  // element to GrayBase would move it.
  ASSERT_EQ(file.elements[4].items.size(), 1u);
  ImageDescription icon;
  ASSERT_TRUE(DescribeImage(file, file.elements[4].items[0].elements, icon));
  EXPECT_EQ(top.rows, 4);
  EXPECT_EQ(icon.rows, 2);
  EXPECT_EQ(icon.bitsAllocated, 8);
  // The item has no photometric interpretation of its own. Had it inherited MONOCHROME2 from the
  // top level, the icon would classify as grayscale.
  EXPECT_EQ(icon.photometric, "");
  EXPECT_EQ(ClassifyImage(icon), ImageClass::unsupported);
  EXPECT_NE(icon.pixelData, top.pixelData);
}

TEST(ImageClass, FollowsPhotometricSamplesAndBits) {
  constexpr ImageClass kNone = ImageClass::unsupported, kGray = ImageClass::grayscale, kColour = ImageClass::colour;
  // The name match is case sensitive. Grayscale takes one sample of 8, 16 or 32 bits, a palette
  // one sample of 8 or 16, and the accepted RGB and YBR kinds three samples of 8.
  struct Case {
    const char* photometric;
    int samples, bits;
    ImageClass expected;
  } cases[] = {
      {"MONOCHROME2", 1, 16, kGray},
      {"MONOCHROME1", 1, 8, kGray},
      {"MONOCHROME2", 1, 32, kGray},
      {"monochrome2", 1, 16, kNone},
      {"MONOCHROME2", 1, 12, kNone},
      {"MONOCHROME2", 1, 24, kNone},
      {"PALETTE COLOR", 1, 8, kColour},
      {"PALETTE COLOR", 1, 16, kColour},
      {"PALETTE COLOR", 1, 32, kNone},
      {"RGB", 3, 8, kColour},
      {"YBR_FULL", 3, 8, kColour},
      {"YBR_RCT", 3, 8, kColour},
      {"YBR_ICT", 3, 8, kColour},
      {"YBR_FULL_422", 3, 8, kColour},  // native 4:2:2 is rendered; encapsulated it is unsupported
      {"YBR_PARTIAL_422", 3, 8, kColour},
      {"YBR_FULL_422", 3, 16, kNone},
      {"YBR_PARTIAL_420", 3, 8, kNone},
      {"RGB", 3, 16, kNone},
      {"RGB", 1, 8, kNone},
      {"MONOCHROME2", 3, 8, kNone},
      {"", 1, 8, kNone},
      {"RGB", 4, 8, kNone},
  };
  for (const Case& c : cases) {
    Writer w;
    w.US(0x0028, 0x0002, {uint16_t(c.samples)}).Text(0x0028, 0x0004, "CS", c.photometric);
    w.US(0x0028, 0x0010, {2}).US(0x0028, 0x0011, {3}).US(0x0028, 0x0100, {uint16_t(c.bits)});
    // Two bytes are too few for any of these 2 x 3 images, so the expected classes also show that
    // the length of the pixel data plays no part in classification.
    w.Bytes(0x7FE0, 0x0010, "OB", ByteBuffer(2));
    ImageDescription d = Describe(LoadBody(w.bytes));
    EXPECT_EQ(ClassifyImage(d), c.expected) << c.photometric << " " << c.samples << " " << c.bits;
  }
}

TEST(ImageClass, TrailingSpaceOfPhotometricIsTrimmed) {
  Writer w = GrayBase(2, 3);
  w.Bytes(0x7FE0, 0x0010, "OW", ByteBuffer(12));
  ImageDescription d = Describe(LoadBody(w.bytes));  // "MONOCHROME2" is padded to "MONOCHROME2 "
  EXPECT_EQ(d.photometric, "MONOCHROME2");
  EXPECT_EQ(ClassifyImage(d), ImageClass::grayscale);
}

// The element supplies nothing but a non-null address. Each step spoils one field and leaves the
// others valid, so a failure points to a single condition.
TEST(ImageClass, NeedsPositiveRowsAndColumns) {
  ImageDescription d;
  DicomElement pixels;
  d.pixelData = &pixels;
  d.photometric = "MONOCHROME2";
  d.bitsAllocated = 8;
  d.rows = 0;
  d.columns = 3;
  EXPECT_EQ(ClassifyImage(d), ImageClass::unsupported);
  d.rows = 2;
  EXPECT_EQ(ClassifyImage(d), ImageClass::grayscale);
  d.columns = -1;
  EXPECT_EQ(ClassifyImage(d), ImageClass::unsupported);
  // Restored first, so that the null pointer is the sole reason for the refusal below.
  d.columns = 3;
  d.pixelData = nullptr;
  EXPECT_EQ(ClassifyImage(d), ImageClass::unsupported);
}

TEST(RenderedImageSize, PadsRowsToFourBytesAndAddsHeaders) {
  DicomElement pixels;
  ImageDescription gray;
  gray.pixelData = &pixels;
  gray.photometric = "MONOCHROME2";
  gray.bitsAllocated = 16;
  gray.rows = 2;
  gray.columns = 3;
  // Source depth does not matter, as the bitmap has 8 bits per pixel. Headers take 54 bytes and
  // the 256-entry colour table 1024, together 1078; two rows of 3 padded to 4 add 8, giving 1086.
  EXPECT_EQ(RenderedImageSize(gray), 1086u);
  gray.rows = gray.columns = 512;
  EXPECT_EQ(RenderedImageSize(gray), 263222u);
  // 64-bit arithmetic: no wrap for the largest dimensions.
  gray.rows = gray.columns = INT32_MAX;
  // The row of 2147483647 bytes is padded to 2147483648 before it is multiplied by the row count.
  EXPECT_EQ(RenderedImageSize(gray), 2147483648ull * 2147483647ull + 1078);

  ImageDescription colour = gray;
  colour.photometric = "RGB";
  colour.samplesPerPixel = 3;
  colour.bitsAllocated = 8;
  colour.rows = 2;
  colour.columns = 3;
  // A 24-bit bitmap has no colour table: 54 header bytes plus two rows of 9 bytes padded to 12
  // make 78.
  EXPECT_EQ(RenderedImageSize(colour), 78u);

  // Copied from `gray`, so it has one 16-bit sample, which does not fit this photometric. A size
  // of 0 reports that no bitmap can be made, whatever the dimensions.
  ImageDescription unsupported = gray;
  unsupported.photometric = "YBR_FULL_422";
  EXPECT_EQ(RenderedImageSize(unsupported), 0u);
}
