// Every decoder holds a frame to the decode budget from the geometry alone. The streams here are headers
// with no coded data: each decoder fills what the data does not deliver with zeros, so a frame within
// the budget decodes in full, while one past it must be refused before anything of its size exists.
#include "base/decode_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "support/decode_status_print.h"

namespace {

void Put16(ByteBuffer& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

void Put32(ByteBuffer& b, uint32_t v) {
  Put16(b, uint16_t(v >> 16));
  Put16(b, uint16_t(v));
}

// PS3.5 G.3.1: the header with `segments` empty segments.
ByteBuffer RleHeaderOnly(int32_t segments) {
  ByteBuffer s(64, 0);
  s[0] = uint8_t(segments);
  for (int32_t i = 0; i < segments; ++i) s[4 + 4 * size_t(i)] = 64;
  return s;
}

// T.81 B.2: SOF3 for one 16-bit component, a DC table whose only code (one bit, 0) is difference
// category 0, a scan with predictor 1, then no coded data.
ByteBuffer LosslessJpegHeaderOnly(int32_t rows, int32_t columns) {
  ByteBuffer s = {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 16};
  Put16(s, uint16_t(rows));
  Put16(s, uint16_t(columns));
  s.insert(s.end(), {1, 1, 0x11, 0});
  s.insert(s.end(), {0xFF, 0xC4, 0, 20, 0x00, 1});
  s.insert(s.end(), 15, 0);
  s.push_back(0);
  s.insert(s.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 1, 0, 0});
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

// ISO/IEC 14495-1 C.2.2 and C.2.3: SOF55 for one 16-bit component and a lossless scan, no coded data.
ByteBuffer JpegLsHeaderOnly(int32_t rows, int32_t columns) {
  ByteBuffer s = {0xFF, 0xD8, 0xFF, 0xF7, 0, 11, 16};
  Put16(s, uint16_t(rows));
  Put16(s, uint16_t(columns));
  s.insert(s.end(), {1, 1, 0x11, 0});
  s.insert(s.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0, 0});
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

// ISO/IEC 15444-1 A.5 and A.6: SIZ (one 16-bit component, tiles of `tile` x `tile` or one tile when 0),
// COD (5 levels, 5-3 wavelet), QCD without quantization; no tile-part at all, so the frame is the
// default fill.
ByteBuffer Jpeg2000HeaderOnly(int32_t rows, int32_t columns, int32_t tile) {
  const uint32_t tileColumns = tile != 0 ? uint32_t(tile) : uint32_t(columns);
  const uint32_t tileRows = tile != 0 ? uint32_t(tile) : uint32_t(rows);
  ByteBuffer s = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0};
  for (uint32_t v : {uint32_t(columns), uint32_t(rows), 0u, 0u, tileColumns, tileRows, 0u, 0u}) Put32(s, v);
  s.insert(s.end(), {0, 1, 15, 1, 1});
  s.insert(s.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1});
  s.insert(s.end(), {0xFF, 0x5C, 0, 19, 0x40});
  s.insert(s.end(), 16, 0x48);
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

enum class Decoder { rle, losslessJpeg, jpegLs, jpeg2000 };

struct BudgetCase {
  const char* name;
  Decoder decoder;
  int32_t rows, columns, bitsAllocated;
  bool withinBudget;
  int32_t tile = 0;  // JPEG 2000 tile size; 0: one tile
};

// 8192 x 8192 samples of 4 bytes (16-bit samples as bitsAllocated 32) is the budget exactly; one row
// more is past it. For RLE, two bytes a sample over 8192 x 16384. JPEG 2000 also holds one tile's
// 32-bit coefficients to the budget: 8192 x 8192 samples in one tile at most.
constexpr BudgetCase kCases[] = {
    {"RleAtBudget", Decoder::rle, 8192, 16384, 16, true},
    {"RleOneRowPast", Decoder::rle, 8193, 16384, 16, false},
    {"RleFarPast", Decoder::rle, 40000, 40000, 16, false},
    {"LosslessJpegAtBudget", Decoder::losslessJpeg, 8192, 8192, 32, true},
    {"LosslessJpegOneRowPast", Decoder::losslessJpeg, 8193, 8192, 32, false},
    {"LosslessJpegFarPast", Decoder::losslessJpeg, 40000, 40000, 16, false},
    {"JpegLsAtBudget", Decoder::jpegLs, 8192, 8192, 32, true},
    {"JpegLsOneRowPast", Decoder::jpegLs, 8193, 8192, 32, false},
    {"JpegLsFarPast", Decoder::jpegLs, 40000, 40000, 16, false},
    {"Jpeg2000AtBudget", Decoder::jpeg2000, 8192, 8192, 32, true},
    {"Jpeg2000OneRowPast", Decoder::jpeg2000, 8193, 8192, 32, false},
    {"Jpeg2000TiledAtBudget", Decoder::jpeg2000, 8192, 16384, 16, true, 4096},
    {"Jpeg2000TileCoefficientsOneRowPast", Decoder::jpeg2000, 8193, 8192, 16, false},
    {"Jpeg2000FarPast", Decoder::jpeg2000, 16384, 16384, 16, false},
};

class DecodeBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(DecodeBudgetTest, FrameWithinBudgetDecodesAndOnePastIsRefusedBeforeAllocating) {
  const BudgetCase& c = GetParam();
  const uint64_t frameBytes = uint64_t(c.rows) * uint64_t(c.columns) * uint64_t(c.bitsAllocated / 8);
  if (c.withinBudget) {
    ASSERT_TRUE(WithinDecodeBudget(frameBytes)) << "the case's geometry is wrong";
  }
  ByteBuffer stream;
  switch (c.decoder) {
    case Decoder::rle: stream = RleHeaderOnly(c.bitsAllocated / 8); break;
    case Decoder::losslessJpeg: stream = LosslessJpegHeaderOnly(c.rows, c.columns); break;
    case Decoder::jpegLs: stream = JpegLsHeaderOnly(c.rows, c.columns); break;
    case Decoder::jpeg2000: stream = Jpeg2000HeaderOnly(c.rows, c.columns, c.tile); break;
  }
  ByteBuffer out;
  bool ok = false;
  const FrameGeometry geometry{c.rows, c.columns, 1, c.bitsAllocated};
  DecodeStatus status = DecodeStatus::ok;  // from the decoders that name their reason
  switch (c.decoder) {
    case Decoder::rle: status = DecodeRleLossless(stream, geometry, out); break;
    case Decoder::losslessJpeg: status = DecodeLosslessJpeg(stream, geometry, out); break;
    case Decoder::jpegLs: status = DecodeJpegLs(stream, geometry, out); break;
    case Decoder::jpeg2000:
      ok = DecodeJpeg2000(
               stream, {.rows = c.rows, .columns = c.columns, .samplesPerPixel = 1, .bitsAllocated = c.bitsAllocated},
               out) == DecodeStatus::ok;
      break;
  }
  if (c.decoder != Decoder::jpeg2000) {
    ok = status == DecodeStatus::ok;
    if (!c.withinBudget) {
      EXPECT_EQ(status, DecodeStatus::overBudget);
    }
  }
  EXPECT_EQ(ok, c.withinBudget);
  if (c.withinBudget) {
    EXPECT_EQ(out.size(), frameBytes);
  } else {
    EXPECT_EQ(out.capacity(), 0u) << "a frame past the budget was allocated";
  }
}

INSTANTIATE_TEST_SUITE_P(Decoders, DecodeBudgetTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST(DecodeBudget, PictureBytesSaturatesInsteadOfWrapping) {
  EXPECT_EQ(PictureBytes(8192, 8192, 1, 4), kDecodeBudget);
  EXPECT_EQ(PictureBytes(0, 70000, 3, 2), 0u);
  EXPECT_EQ(PictureBytes(-1, 1, 1, 1), UINT64_MAX);
  EXPECT_EQ(PictureBytes(INT64_MAX, INT64_MAX, 1, 1), UINT64_MAX);
  EXPECT_EQ(PictureBytes(int64_t(1) << 32, int64_t(1) << 32, 1, 1), UINT64_MAX);  // 2^64 would wrap to 0
  EXPECT_FALSE(WithinDecodeBudget(PictureBytes(65535, 65535, 4, 4)));
}

}  // namespace
