#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "codecs/decoders.h"
#include "codecs/dispatch.h"
#include "support/decode_status_print.h"

namespace {

using codec_fixtures::DataPath;
using codec_fixtures::EncapsulatedImage;

// A 64-byte header with the given segment offsets, then the segments' bytes.
ByteBuffer RleStream(const std::vector<ByteBuffer>& segments) {
  ByteBuffer stream(64, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) stream[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put32(0, uint32_t(segments.size()));
  uint32_t offset = 64;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i < 15) put32(4 + 4 * i, offset);  // the header has room for fifteen
    offset += uint32_t(segments[i].size());
  }
  for (const ByteBuffer& s : segments) stream.insert(stream.end(), s.begin(), s.end());
  return stream;
}

void SetOffset(ByteBuffer& stream, size_t index, uint32_t offset) {
  for (int i = 0; i < 4; ++i) stream[4 + 4 * index + size_t(i)] = uint8_t(offset >> (8 * i));
}

bool Decode(const ByteBuffer& s, int32_t rows, int32_t columns, int32_t samples, int32_t bytes, ByteBuffer& out) {
  return DecodeRleLossless(s, {rows, columns, samples, bytes * 8}, out) == DecodeStatus::ok;
}

DecodeStatus DecodeStatusOf(const ByteBuffer& s, int32_t rows, int32_t columns, int32_t samples, int32_t bytes) {
  ByteBuffer out;
  return DecodeRleLossless(s, {rows, columns, samples, bytes * 8}, out);
}

struct RleFixture {
  const char* file;
  const char* expected;
};

constexpr RleFixture kRleFixtures[] = {
    {"rle/gray8.dcmtk.dcm", "rle/gray8.raw"},
    {"rle/gray12u.dcmtk.dcm", "rle/gray12u.raw"},
    {"rle/gray12s.dcmtk.dcm", "rle/gray12s.raw"},
    {"rle/gray12s.gdcm.dcm", "rle/gray12s.raw"},
    {"rle/gray16.dcmtk.dcm", "rle/gray16.raw"},
    {"rle/gray16.gdcm.dcm", "rle/gray16.raw"},
    {"rle/rgb8.dcmtk.dcm", "rle/rgb8.raw"},
    {"rle/gray32.dcmtk.dcm", "rle/gray32.raw"},
    {"rle/multiframe16.dcmtk.dcm", "rle/multiframe16.raw"},
    {"rle/multiframe16.gdcm.dcm", "rle/multiframe16.raw"},
    {"rle/noise16_fragments.dcmtk.dcm", "rle/noise16.raw"},
};

TEST(RleLossless, DecodesPeerEncodedFramesAsPeersDecodeThem) {
  for (const RleFixture& fixture : kRleFixtures)
    codec_fixtures::ExpectFramesDecodeAsPeerDecodes(fixture.file, fixture.expected, "1.2.840.10008.1.2.5");
}

TEST(RleLossless, FixtureWithSmallFragmentsReallySpansSeveralFragments) {
  EncapsulatedImage image;
  ASSERT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath("rle/noise16_fragments.dcmtk.dcm"), image));
  ASSERT_EQ(image.frames.size(), 1u);
  EXPECT_GE(image.frames[0].size(), 3u);
}

TEST(RleLossless, EmptySegmentGivesZeroFrame) {
  ByteBuffer out(5, 0xAA);
  ASSERT_TRUE(Decode(RleStream({{}}), 3, 4, 1, 1, out));
  EXPECT_EQ(out, ByteBuffer(12, 0));
}

struct PlacementCase {
  const char* name;
  int32_t samples;
  int32_t bytes;
  std::vector<ByteBuffer> segments;  // literal runs of two pixels each
  ByteBuffer expected;               // two pixels
};

TEST(RleLossless, PlacesSegmentsMostSignificantFirstInPixelInterleavedLittleEndianSamples) {
  const PlacementCase cases[] = {
      {"8-bit", 1, 1, {{1, 0x11, 0x12}}, {0x11, 0x12}},
      {"16-bit", 1, 2, {{1, 0xA1, 0xA2}, {1, 0x01, 0x02}}, {0x01, 0xA1, 0x02, 0xA2}},
      {"rgb", 3, 1, {{1, 'r', 'R'}, {1, 'g', 'G'}, {1, 'b', 'B'}}, {'r', 'g', 'b', 'R', 'G', 'B'}},
      {"32-bit",
       1,
       4,
       {{1, 0x41, 0x42}, {1, 0x31, 0x32}, {1, 0x21, 0x22}, {1, 0x11, 0x12}},
       {0x11, 0x21, 0x31, 0x41, 0x12, 0x22, 0x32, 0x42}},
      {"two 16-bit samples",
       2,
       2,
       {{1, 0xA1, 0xA2}, {1, 0x01, 0x02}, {1, 0xB1, 0xB2}, {1, 0x11, 0x12}},
       {0x01, 0xA1, 0x11, 0xB1, 0x02, 0xA2, 0x12, 0xB2}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    ASSERT_TRUE(Decode(RleStream(c.segments), 1, 2, c.samples, c.bytes, out));
    EXPECT_EQ(out, c.expected);
  }
}

struct PackBitsCase {
  const char* name;
  ByteBuffer segment;
  ByteBuffer expected;  // 10 pixels
};

TEST(RleLossless, PackBitsRunsAreCutAtSegmentEndAndLastPixelLeavingZeros) {
  const PackBitsCase cases[] = {
      {"replicate run of 128 stops at the last pixel", {0x81, 7, 0, 9}, ByteBuffer(10, 7)},
      {"no-operation control byte is skipped", {0x01, 1, 2, 0x80, 0xFE, 3}, {1, 2, 3, 3, 3, 0, 0, 0, 0, 0}},
      {"literal run cut by segment end", {0x09, 1, 2, 3}, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"replicate control byte without value", {0x00, 5, 0xFD}, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"literal run longer than the frame",
       {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"surplus data after the last pixel", {0xF7, 4, 0x00, 9, 0x00, 8}, ByteBuffer(10, 4)},
      {"short segment", {0xFE, 6}, {6, 6, 6, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const PackBitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    ASSERT_TRUE(Decode(RleStream({c.segment}), 2, 5, 1, 1, out));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(RleLossless, ShortSegmentLeavesOnlyItsOwnPlaneZero) {
  ByteBuffer out;
  ASSERT_TRUE(Decode(RleStream({{0x00, 0xAB}, {0xFD, 0x05}}), 1, 4, 1, 2, out));
  EXPECT_EQ(out, (ByteBuffer{0x05, 0xAB, 0x05, 0x00, 0x05, 0x00, 0x05, 0x00}));
}

TEST(RleLossless, OffsetInsideHeaderIsDecodedFromThere) {
  // The unused tail of the header may hold anything; an offset may point into it.
  ByteBuffer stream = RleStream({{0x00, 0x01}});
  SetOffset(stream, 0, 8);
  stream[8] = 0x02;
  stream[9] = 0x11;
  stream[10] = 0x22;
  stream[11] = 0x33;
  ByteBuffer out;
  ASSERT_TRUE(Decode(stream, 1, 3, 1, 1, out));
  EXPECT_EQ(out, (ByteBuffer{0x11, 0x22, 0x33}));
}

struct RleFailure {
  const char* name;
  ByteBuffer stream;
  int32_t samples;
  int32_t bytes;
  DecodeStatus reason;
};

TEST(RleLossless, RefusesBadHeadersAndSegmentBounds) {
  ByteBuffer beyondStart = RleStream({{0x00, 1}});
  SetOffset(beyondStart, 0, uint32_t(beyondStart.size() + 1));
  ByteBuffer beyondEnd = RleStream({{0x00, 1}, {0x00, 2}});
  SetOffset(beyondEnd, 1, uint32_t(beyondEnd.size() + 1));
  ByteBuffer backwards = RleStream({{0x00, 1}, {0x00, 2}});
  SetOffset(backwards, 0, 67);
  ByteBuffer sixteen = RleStream(std::vector<ByteBuffer>(16, ByteBuffer{0x00, 1}));
  ByteBuffer tooShort = RleStream({{}});
  tooShort.resize(63);
  const RleFailure cases[] = {
      {"shorter than the header", tooShort, 1, 1, DecodeStatus::truncated},
      {"segment count differs from samples x bytes", RleStream({{0x00, 1}}), 1, 2,
       DecodeStatus::rleSegmentCountMismatch},
      {"segment count above 15", sixteen, 16, 1, DecodeStatus::rleTooManySegments},
      {"segment starts beyond the stream", beyondStart, 1, 1, DecodeStatus::rleSegmentOffsetInvalid},
      {"segment ends beyond the stream", beyondEnd, 1, 2, DecodeStatus::rleSegmentOffsetInvalid},
      {"segment ends before it starts", backwards, 1, 2, DecodeStatus::rleSegmentOffsetInvalid},
      {"negative geometry", RleStream({{0x00, 1}}), -1, -1, DecodeStatus::geometryInvalid},
  };
  for (const RleFailure& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeStatusOf(c.stream, 1, 1, c.samples, c.bytes), c.reason);
  }
}

// Seeded corruption of peer-made streams: flipped bytes, cuts and lying offsets must decode or
// fail cleanly, never touch memory outside the stream or the frame (run under the sanitizers).
TEST(RleLossless, CorruptedStreamsDecodeOrFailWithoutOverrun) {
  std::mt19937 random(20261216);
  for (const RleFixture& fixture : kRleFixtures) {
    EncapsulatedImage image;
    ASSERT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath(fixture.file), image));
    const ByteBuffer original = codec_fixtures::FrameStream(image.file, image.frames[0]);
    const FrameGeometry& g = image.geometry;
    const size_t frameSize =
        size_t(g.rows) * size_t(g.columns) * size_t(g.samplesPerPixel) * size_t(g.bitsAllocated / 8);
    for (int round = 0; round < 300; ++round) {
      ByteBuffer s = original;
      const int kind = round % 3;
      if (kind == 0) {
        s.resize(random() % (s.size() + 1));
      } else if (kind == 1) {
        for (int n = 0; n < 4; ++n) s[random() % s.size()] = uint8_t(random());
      } else {
        SetOffset(s, random() % 4, uint32_t(random() % (s.size() + 8)));
      }
      // An exactly sized copy, so that any read past the end is caught.
      const std::vector<uint8_t> exact(s.begin(), s.end());
      ByteBuffer out;
      if (DecodeRleLossless(exact, g, out) == DecodeStatus::ok) {
        EXPECT_EQ(out.size(), frameSize);
      }
    }
  }
}

}  // namespace
