/*
 * Checks that one-bit overlay planes become 8-bit bitmaps, and that icon images render through the
 * same path as ordinary frames. Overlay tests write rows, columns and packed bits into a 60xx
 * group, then compare the rendered rows with bits worked out by hand. Icon tests nest a small
 * image in a sequence item, describe and classify it, and render its first frame.
 */
#include "imaging/overlay.h"

#include <gtest/gtest.h>

#include "imaging/render_frame.h"
#include "imaging_fixture.h"

using namespace imaging_test;
using Rows = std::vector<std::vector<uint8_t>>;
using testing_dicom::Writer;

namespace {

// `withColumns` set to false leaves out the columns element, for the test of incomplete overlays.
ByteBuffer OverlayBody(uint16_t group, int rows, int columns, const ByteBuffer& data, bool withColumns = true) {
  Writer w;
  w.US(group, 0x0010, {uint16_t(rows)});
  if (withColumns) w.US(group, 0x0011, {uint16_t(columns)});
  w.Bytes(group, 0x3000, "OW", data);
  return w.bytes;
}

}  // namespace

TEST(RenderOverlay, SetBitsAreWhiteLeastSignificantBitFirst) {
  DicomFile file = LoadBody(OverlayBody(0x6000, 2, 8, {0x01, 0x80}));
  ByteBuffer bmp;
  int32_t columns = 0, rows = 0;
  ASSERT_TRUE(RenderOverlay(file, 0x6000, bmp, columns, rows));
  EXPECT_EQ(columns, 8);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(bmp.size(), 8u * 2 + 1078);
  // 0x01 sets bit 0, the first pixel of the first row. 0x80 in the second byte sets bit 15, the
  // last pixel of the second row.
  EXPECT_EQ((Rows{{255, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 255}}), BitmapRows(bmp));
}

TEST(RenderOverlay, BitsRunOnAcrossRowsAndRowsArePadded) {
  // 3 x 5 needs 15 bits: two bytes. Bits 0, 5, 10 and 14 set.
  DicomFile file = LoadBody(OverlayBody(0x601E, 3, 5, {0x21, 0x44}));
  ByteBuffer bmp;
  int32_t columns = 0, rows = 0;
  ASSERT_TRUE(RenderOverlay(file, 0x601E, bmp, columns, rows));
  // Three rows of 5 bytes padded to 8 give 24, plus 1078 for headers and colour table.
  // OverlayImageSize takes columns first, unlike OverlayBody.
  EXPECT_EQ(bmp.size(), 1102u);
  EXPECT_EQ(OverlayImageSize(5, 3), 1102u);
  EXPECT_EQ(Get32(bmp, 10), 1078u);
  EXPECT_EQ(Get32(bmp, 46), 256u);
  EXPECT_TRUE(PaddingIsZero(bmp));
  // Row 1 starts at bit 5, inside the first byte, and row 2 at bit 10. Starting each row on a new
  // byte would misplace both.
  EXPECT_EQ((Rows{{255, 0, 0, 0, 0}, {255, 0, 0, 0, 0}, {255, 0, 0, 0, 255}}), BitmapRows(bmp));
}

TEST(OverlayPresent, NeedsColumnsRowsAndEnoughBits) {
  struct Case {
    const char* name;
    ByteBuffer body;
    bool present;
  } cases[] = {
      {"15 bits in 2 bytes", OverlayBody(0x6002, 3, 5, {0, 0}), true},
      {"15 bits in 1 byte", OverlayBody(0x6002, 3, 5, {0}), false},
      {"no columns element", OverlayBody(0x6002, 3, 5, {0, 0}, false), false},
      {"zero rows", OverlayBody(0x6002, 0, 5, {0, 0}), false},
      {"no data", Writer().US(0x6002, 0x0010, {1}).US(0x6002, 0x0011, {1}).bytes, false},
  };
  for (const Case& c : cases) {
    DicomFile file = LoadBody(c.body);
    int32_t columns = -1, rows = -1;
    EXPECT_EQ(OverlayPresent(file, 0x6002, columns, rows), c.present) << c.name;
  }
}

TEST(RenderOverlay, DataCutByTheFileEndIsNotRendered) {
  Writer w;
  w.US(0x6000, 0x0010, {4}).US(0x6000, 0x0011, {8});
  // The header declares 4 bytes, enough for 4 x 8 bits, but 2 follow. The bytes really present
  // decide, not the declared length.
  w.Header(0x6000, 0x3000, "OW", 4).Raw(std::string("\xFF\xFF", 2));
  DicomFile file = LoadBody(w.bytes);
  ByteBuffer bmp;
  int32_t columns = 0, rows = 0;
  EXPECT_FALSE(RenderOverlay(file, 0x6000, bmp, columns, rows));
  // A 2 x 8 overlay fits into what is there.
  Writer fits;
  fits.US(0x6000, 0x0010, {2}).US(0x6000, 0x0011, {8});
  fits.Header(0x6000, 0x3000, "OW", 4).Raw(std::string("\xFF\xFF", 2));
  file = LoadBody(fits.bytes);
  EXPECT_TRUE(RenderOverlay(file, 0x6000, bmp, columns, rows));
}

namespace {

// Builds a one-row icon whose column count follows from the data: 3 bytes at 8 bits give 3
// columns. `bits` must be at least 8, or the division is by zero.
ByteBuffer IconItem(const char* photometric, int bits, const ByteBuffer& pixels) {
  Writer w;
  w.Header(0x0088, 0x0200, "SQ", testing_dicom::kUndefined).Item();
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", photometric);
  w.US(0x0028, 0x0010, {1}).US(0x0028, 0x0011, {uint16_t(pixels.size() / size_t(bits / 8))});
  w.US(0x0028, 0x0100, {uint16_t(bits)});
  w.Bytes(0x7FE0, 0x0010, bits == 8 ? "OB" : "OW", pixels);
  w.ItemEnd().SequenceEnd();
  return w.bytes;
}

bool RenderIcon(const DicomFile& file, ByteBuffer& out) {
  // Takes the last top-level element as the icon sequence, so tests must write the icon after
  // everything else.
  const DicomElement& sequence = file.elements.back();
  ImageDescription icon;
  if (sequence.items.empty() || !DescribeImage(file, sequence.items[0].elements, icon) ||
      ClassifyImage(icon) == ImageClass::unsupported)
    return false;
  return RenderNativeFrame(file, icon, 0, out);
}

}  // namespace

TEST(Icon, EightBitMonochromeIsCopiedByteForByte) {
  DicomFile file = LoadBody(IconItem("MONOCHROME2", 8, {3, 200, 17}));
  ByteBuffer bmp;
  ASSERT_TRUE(RenderIcon(file, bmp));
  EXPECT_EQ((Rows{{3, 200, 17}}), BitmapRows(bmp));
}

TEST(Icon, PaletteColourTakesTopLevelTablesAndFailsWithoutThem) {
  ByteBuffer withoutTables = IconItem("PALETTE COLOR", 8, {0, 1});
  ByteBuffer bmp;
  EXPECT_FALSE(RenderIcon(LoadBody(withoutTables), bmp));

  Writer top;
  // Two entries, first mapped value 0, 8 bits each. This is the single descriptor written, yet all
  // three tables are expected to work.
  top.US(0x0028, 0x1101, {2, 0, 8});
  top.Bytes(0x0028, 0x1201, "OW", {10, 11});
  top.Bytes(0x0028, 0x1202, "OW", {20, 21});
  top.Bytes(0x0028, 0x1203, "OW", {30, 31});
  // Tables inside the item are not consulted.
  Writer w;
  w.Raw(top.bytes);
  w.Raw(withoutTables);
  DicomFile file = LoadBody(w.bytes);
  ASSERT_TRUE(RenderIcon(file, bmp));
  // Index 0 selects red 10, green 20 and blue 30, which the bitmap stores in reverse as 30, 20,
  // 10.
  EXPECT_EQ((Rows{{30, 20, 10, 31, 21, 11}}), BitmapRows(bmp));
}
