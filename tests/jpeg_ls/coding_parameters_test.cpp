// Coding parameters, the bit reader and Golomb codes, against the values ISO/IEC 14495-1 gives.
#include <gtest/gtest.h>

#include "codecs/jpeg_ls/bit_reader.h"
#include "codecs/jpeg_ls/context_model.h"
#include "codecs/jpeg_ls/golomb.h"

namespace {

using namespace jpegls;

struct ParameterCase {
  int32_t precision, near;
  PresetParameters presets;
  int32_t maxval, t1, t2, t3, reset, range, qbpp, limit;
};

// Default thresholds from C.2.4.1.1 and the derived values of A.2.1.
const ParameterCase kParameterCases[] = {
    {8, 0, {}, 255, 3, 7, 21, 64, 256, 8, 32},
    {8, 3, {}, 255, 12, 22, 42, 64, 38, 6, 32},
    {12, 0, {}, 4095, 18, 67, 276, 64, 4096, 12, 48},
    {16, 0, {}, 65535, 18, 67, 276, 64, 65536, 16, 64},
    {16, 2, {}, 65535, 24, 77, 290, 64, 13108, 14, 64},
    {2, 0, {}, 3, 2, 3, 3, 64, 4, 2, 20},
    {5, 0, {}, 31, 2, 3, 4, 64, 32, 5, 26},
    {12, 0, {3000, 0, 0, 0, 0}, 3000, 14, 51, 208, 64, 3001, 12, 48},
    {8, 0, {0, 2, 0, 9, 32}, 255, 2, 7, 9, 32, 256, 8, 32},
};

TEST(JpegLsParameters, EffectiveParametersFollowPresetsOrDefaults) {
  for (const ParameterCase& c : kParameterCases) {
    SCOPED_TRACE(testing::Message() << "P " << c.precision << " NEAR " << c.near << " MAXVAL " << c.maxval);
    ScanParameters p;
    ASSERT_TRUE(ResolveScanParameters(c.presets, c.precision, c.near, p));
    EXPECT_EQ(p.maxval, c.maxval);
    EXPECT_EQ(p.t1, c.t1);
    EXPECT_EQ(p.t2, c.t2);
    EXPECT_EQ(p.t3, c.t3);
    EXPECT_EQ(p.reset, c.reset);
    EXPECT_EQ(p.range, c.range);
    EXPECT_EQ(p.qbpp, c.qbpp);
    EXPECT_EQ(p.limit, c.limit);
  }
}

TEST(JpegLsParameters, NearAboveHalfMaxvalIsRefused) {
  ScanParameters p;
  EXPECT_TRUE(ResolveScanParameters({}, 8, 127, p));
  EXPECT_FALSE(ResolveScanParameters({}, 8, 128, p));
  EXPECT_FALSE(ResolveScanParameters({20, 0, 0, 0, 0}, 8, 11, p));
}

BitReader Reader(const std::vector<uint8_t>& bytes) {
  BitReader reader;
  reader.data = bytes.data();
  reader.size = bytes.size();
  return reader;
}

TEST(JpegLsBitReader, ByteAfterFFCarriesSevenBits) {
  const std::vector<uint8_t> bytes = {0xFF, 0x7F, 0xAA};
  BitReader reader = Reader(bytes);
  EXPECT_EQ(reader.Read(8), 0xFFu);
  EXPECT_EQ(reader.Read(7), 0x7Fu);
  EXPECT_EQ(reader.Read(8), 0xAAu);
  EXPECT_EQ(reader.Read(16), 0u);
}

TEST(JpegLsBitReader, MarkerEndsTheDataWithZeroBits) {
  const std::vector<uint8_t> bytes = {0x5A, 0xFF, 0xD0, 0xFF, 0xFF};
  BitReader reader = Reader(bytes);
  EXPECT_EQ(reader.Read(8), 0x5Au);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reader.Read(32), 0u);
  EXPECT_EQ(reader.position, 1u);
}

TEST(JpegLsBitReader, FFAsLastByteIsData) {
  const std::vector<uint8_t> bytes = {0x01, 0xFF};
  BitReader reader = Reader(bytes);
  EXPECT_EQ(reader.Read(16), 0x01FFu);
  EXPECT_EQ(reader.Read(32), 0u);
}

TEST(JpegLsGolomb, ZeroBitsEndAfterEightyOnePrefixBitsWithValueZero) {
  // 81 zero bits, then a one bit that belongs to the next code.
  std::vector<uint8_t> bytes(10, 0x00);
  bytes.push_back(0x40);
  BitReader reader = Reader(bytes);
  EXPECT_EQ(DecodeGolomb(reader, 2, 32, 8), 0u);
  EXPECT_TRUE(reader.ReadBit());
}

TEST(JpegLsGolomb, LongPrefixEscapesToQbppBits) {
  // LIMIT 32, qbpp 8: 23 zeros, a one, then 8 bits holding the value minus one.
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x7F, 0x80};
  BitReader reader = Reader(bytes);
  EXPECT_EQ(DecodeGolomb(reader, 3, 32, 8), 0x7Fu + 1);
  // Below the escape: prefix 2 then k = 3 bits.
  const std::vector<uint8_t> shortCode = {0x2A};  // 001 010 10
  BitReader second = Reader(shortCode);
  EXPECT_EQ(DecodeGolomb(second, 3, 32, 8), (2u << 3) | 2);
}

}  // namespace
