/*
 * Tests the lossless JPEG decoder against peer-encoded files, against streams made by ljpeg_writer
 * from known samples, and against short streams assembled by hand. RandomImage, the writer, Decode
 * and ExpectedOutput form the round trip: the expected bytes come from the samples and not from a
 * second decoder. Headers supplies a small valid header set in which a test changes one part, so
 * that a refusal points to that part. The calls to the decoder go through DecodeStatusOf, which
 * hands over an exactly sized copy, except where codec_fixtures compares whole files. The last
 * tests cut and corrupt streams, and there mainly the size and the absence of overruns matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "codecs/decoders.h"
#include "codecs/dispatch.h"
#include "lossless_jpeg_writer.h"
#include "support/decode_status_print.h"

namespace {

using codec_fixtures::DataPath;
using codec_fixtures::EncapsulatedImage;

DecodeStatus DecodeStatusOf(const ByteBuffer& s, int32_t bitsAllocated, int32_t rows, int32_t columns, int32_t samples,
                            ByteBuffer& out) {
  // An exactly sized copy, so that the sanitizers catch any read past the end.
  const std::vector<uint8_t> exact(s.begin(), s.end());
  // The argument order changes here: callers give bitsAllocated first, while FrameGeometry takes
  // rows, columns, samples and then bits allocated.
  return DecodeLosslessJpeg(exact, {rows, columns, samples, bitsAllocated}, out);
}

// For cases where only the status counts; the decoded bytes are thrown away.
DecodeStatus DecodeStatusOf(const ByteBuffer& s, int32_t bitsAllocated, int32_t rows, int32_t columns,
                            int32_t samples) {
  ByteBuffer out;
  return DecodeStatusOf(s, bitsAllocated, rows, columns, samples, out);
}

bool Decode(const ByteBuffer& s, int32_t bitsAllocated, int32_t rows, int32_t columns, int32_t samples,
            ByteBuffer& out) {
  return DecodeStatusOf(s, bitsAllocated, rows, columns, samples, out) == DecodeStatus::ok;
}

// Takes the geometry from the image that was written, so header and caller agree. Tests of a
// mismatch use the overload with explicit numbers.
bool Decode(const ByteBuffer& s, const ljpeg_writer::Image& image, int32_t bitsAllocated, ByteBuffer& out) {
  return Decode(s, bitsAllocated, image.rows, image.columns, image.components, out);
}

// The decoded frame buffer expected for `image`: samples scaled back by 2^Pt within 16 bits.
ByteBuffer ExpectedOutput(const ljpeg_writer::Image& image, int32_t bitsAllocated) {
  // One, two or four bytes per sample. The buffer starts as zeros and at most two bytes are
  // written for each sample, low byte first: 0x0ABC becomes BC at 8 bits, BC 0A at 16 and BC 0A 00
  // 00 at 32.
  const size_t bytes = size_t(bitsAllocated / 8);
  ByteBuffer out(image.samples.size() * bytes, 0);
  for (size_t i = 0; i < image.samples.size(); ++i) {
    // The shift is done in int and then cut to 16 bits. With a point transform of 15, a sample of
    // 1 becomes 32768.
    const uint16_t v = uint16_t(image.samples[i] << image.pointTransform);
    out[i * bytes] = uint8_t(v);
    if (bytes > 1) out[i * bytes + 1] = uint8_t(v >> 8);
  }
  return out;
}

// The same seed gives the same image, as mt19937 is fully specified by the standard and is used
// here without a distribution.
ljpeg_writer::Image RandomImage(int32_t precision, int32_t columns, int32_t rows, int32_t components, int32_t selection,
                                int32_t pointTransform, uint32_t restartInterval, uint32_t seed) {
  ljpeg_writer::Image image{precision, columns, rows, components, selection, pointTransform, restartInterval, {}};
  std::mt19937 random(seed);
  // Samples are stored as they are after the point transform, with precision - pointTransform
  // bits: 12 and 2 give a mask of 1023, 16 and 15 a mask of 1.
  const uint32_t mask = (1u << (precision - pointTransform)) - 1;
  const size_t count = size_t(columns) * size_t(rows) * size_t(components);
  for (size_t i = 0; i < count; ++i) {
    // Smooth areas, extremes side by side and noise.
    const size_t pixel = i / size_t(components);
    uint32_t v;
    // Each seventh pixel alternates between the extremes: pixel 3 is 0, pixel 10 is the mask,
    // pixel 17 is 0 again. This test comes first, so pixel 10 does not become noise although it is
    // a multiple of 5.
    if (pixel % 7 == 3) {
      v = (pixel / 7) % 2 ? mask : 0;
    } else if (pixel % 5 == 0) {
      v = uint32_t(random());
    } else {
      // A ramp with a separate offset for each component, which makes swapped components visible.
      // Pixel 1 of component 2 is 97 + 2000 = 2097, and 49 under an 8-bit mask.
      v = uint32_t(pixel * 97 + i % size_t(components) * 1000);
    }
    image.samples.push_back(uint16_t(v & mask));
  }
  return image;
}

struct LjpegFixture {
  const char* file;
  const char* expected;
};

// Rows may share one raw file, because lossless coding restores the same pixels whichever
// predictor was used. A point transform drops low bits, so the streams with pt in their name have
// raw files of their own.
constexpr LjpegFixture kLjpegFixtures[] = {
    {"lossless_jpeg/gray8.sv1.dcmtk.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv2.dcmtk.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv3.dcmtk.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv4.dcmtk.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv5.dcmtk.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv6.dcmtk.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv7.dcmtk.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv1.gdcm.dcm", "lossless_jpeg/gray8.raw"},
    {"lossless_jpeg/gray8.sv6pt3.dcmtk.dcm", "lossless_jpeg/gray8.sv6pt3.raw"},
    {"lossless_jpeg/gray12u.sv1.dcmtk.dcm", "lossless_jpeg/gray12u.raw"},
    {"lossless_jpeg/gray12u.sv1.gdcm.dcm", "lossless_jpeg/gray12u.raw"},
    {"lossless_jpeg/gray12u.sv1pt2.dcmtk.dcm", "lossless_jpeg/gray12u.sv1pt2.raw"},
    {"lossless_jpeg/gray12u.sv1p12.dcmtk.dcm", "lossless_jpeg/gray12u.raw"},
    {"lossless_jpeg/gray12u.sv4p12pt2.dcmtk.dcm", "lossless_jpeg/gray12u.sv4p12pt2.raw"},
    {"lossless_jpeg/gray12s.sv1.dcmtk.dcm", "lossless_jpeg/gray12s.raw"},
    {"lossless_jpeg/gray12s.sv5p12.dcmtk.dcm", "lossless_jpeg/gray12s.sv5p12.raw"},
    {"lossless_jpeg/gray16.sv1.dcmtk.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/gray16.sv2.dcmtk.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/gray16.sv3.dcmtk.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/gray16.sv4.dcmtk.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/gray16.sv5.dcmtk.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/gray16.sv6.dcmtk.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/gray16.sv7.dcmtk.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/gray16.sv1.gdcm.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/rgb8.sv1.dcmtk.dcm", "lossless_jpeg/rgb8.raw"},
    {"lossless_jpeg/rgb8.sv7.dcmtk.dcm", "lossless_jpeg/rgb8.raw"},
    {"lossless_jpeg/rgb8.sv1.gdcm.dcm", "lossless_jpeg/rgb8.raw"},
    {"lossless_jpeg/multiframe16.sv1.dcmtk.dcm", "lossless_jpeg/multiframe16.raw"},
    {"lossless_jpeg/multiframe16.sv1.gdcm.dcm", "lossless_jpeg/multiframe16.raw"},
    {"lossless_jpeg/noise16.fragments.dcmtk.dcm", "lossless_jpeg/noise16.raw"},
    {"lossless_jpeg/gray12u.sv4ri33.restart.dcm", "lossless_jpeg/gray12u.raw"},
    {"lossless_jpeg/gray16.sv7ri66.restart.dcm", "lossless_jpeg/gray16.raw"},
    {"lossless_jpeg/rgb8.sv5ri33.restart.dcm", "lossless_jpeg/rgb8.raw"},
};

TEST(LosslessJpeg, DecodesPeerEncodedFramesAsPeersDecodeThem) {
  for (const LjpegFixture& fixture : kLjpegFixtures)
    codec_fixtures::ExpectFramesDecodeAsPeerDecodes(fixture.file, fixture.expected);
}

// Checks the fixture: a frame in fewer than three fragments would not test joining with a fragment
// in the middle.
TEST(LosslessJpeg, FixtureWithSmallFragmentsReallySpansSeveralFragments) {
  EncapsulatedImage image;
  ASSERT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath("lossless_jpeg/noise16.fragments.dcmtk.dcm"), image));
  ASSERT_EQ(image.frames.size(), 1u);
  EXPECT_GE(image.frames[0].size(), 3u);
}

struct RoundTrip {
  const char* name;
  // The order matters for the rows below, where the numbers stand without names: 12, 13, 7 is
  // 12-bit precision, 13 columns and 7 rows.
  int32_t precision, columns, rows, components, selection, pointTransform;
  // Counted in pixels, since a pixel is one MCU here; with 13 columns an interval of 13 restarts
  // at each row and 5 restarts inside rows. Zero means no restarts.
  uint32_t restartInterval;
  // Independent of the precision. Where it is smaller, as with 12 bits into 8, the expected output
  // keeps the low byte only.
  int32_t bitsAllocated;
};

TEST(LosslessJpeg, DecodesEverySelectionValueRestartIntervalAndPointTransform) {
  const RoundTrip cases[] = {
      {"selection 0", 12, 13, 7, 1, 0, 0, 0, 16},
      {"selection 1", 12, 13, 7, 1, 1, 0, 0, 16},
      {"selection 2", 12, 13, 7, 1, 2, 0, 0, 16},
      {"selection 3", 12, 13, 7, 1, 3, 0, 0, 16},
      {"selection 4", 16, 13, 7, 1, 4, 0, 0, 16},
      {"selection 5", 16, 13, 7, 1, 5, 0, 0, 16},
      {"selection 6", 16, 13, 7, 1, 6, 0, 0, 16},
      {"selection 7", 16, 13, 7, 1, 7, 0, 0, 16},
      {"restart every row", 12, 13, 7, 1, 4, 0, 13, 16},
      {"restart every two rows", 12, 13, 7, 1, 7, 0, 26, 16},
      {"restart inside rows", 12, 13, 7, 1, 5, 0, 5, 16},
      {"restart every pixel", 12, 5, 6, 1, 6, 0, 1, 16},
      {"restart interval longer than the frame", 12, 5, 6, 1, 6, 0, 1000, 16},
      {"point transform 2 at 12 bits", 12, 13, 7, 1, 1, 2, 0, 16},
      {"point transform 15 at 16 bits", 16, 9, 4, 1, 4, 15, 0, 16},
      {"precision 2", 2, 9, 4, 1, 7, 0, 0, 8},
      {"two components", 10, 11, 5, 2, 4, 0, 0, 16},
      {"three components with restarts", 8, 11, 5, 3, 6, 0, 7, 8},
      {"four components", 16, 11, 5, 4, 7, 1, 11, 16},
      {"12 bits into 8 bits allocated", 12, 13, 7, 1, 1, 0, 0, 8},
      {"16 bits into 32 bits allocated", 16, 13, 7, 1, 5, 0, 0, 32},
      {"one column", 12, 1, 9, 1, 4, 0, 0, 16},
      {"one row", 12, 9, 1, 1, 4, 0, 0, 16},
  };
  // Raised for each row, so the rows get different noise while every run sees the same images.
  uint32_t seed = 1;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const ljpeg_writer::Image image = RandomImage(c.precision, c.columns, c.rows, c.components, c.selection,
                                                  c.pointTransform, c.restartInterval, seed++);
    ByteBuffer out;
    ASSERT_TRUE(Decode(ljpeg_writer::Stream(image), image, c.bitsAllocated, out));
    EXPECT_EQ(out, ExpectedOutput(image, c.bitsAllocated));
  }
}

TEST(LosslessJpeg, CodesLongerThanTheLookupWalkTheRemainingLengths) {
  ljpeg_writer::Table table;
  // One code of each length from 1 to 16: category 0 is the single bit 0, category 1 is 10, and
  // category 15 is fifteen ones and a zero.
  std::fill(table.counts, table.counts + 16, uint8_t(1));
  table.values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ljpeg_writer::Image image = RandomImage(16, 17, 9, 1, 1, 0, 0, 77);
  // No category 16 in this table: keep every difference below 32768.
  for (uint16_t& v : image.samples) v = uint16_t(v & 0x7FFF);
  // The first sample is predicted as 32768, so its difference is 16384 - 32768 = -16384, which
  // needs the 16-bit code of category 15. A zero here would need category 16, which the table
  // lacks.
  image.samples[0] = 0x4000;
  ByteBuffer out;
  ASSERT_TRUE(Decode(ljpeg_writer::Stream(image, table), image, 16, out));
  EXPECT_EQ(out, ExpectedOutput(image, 16));
}

TEST(LosslessJpeg, CategorySixteenAddsHalfTheRangeModulo65536) {
  // Start prediction 2^15: the difference to 0 is 32768, and from 0 to 32768 again.
  ljpeg_writer::Image image{16, 2, 1, 1, 1, 0, 0, {0, 0x8000}};
  // Category 16 has no extra bits after its code. The two codes and six padding ones are 11110111
  // 10111111, so the data is F7 BF and, with EOI behind it, F7 is the fourth byte from the end.
  const ByteBuffer stream = ljpeg_writer::Stream(image);
  // Two 5-bit codes 11110 padded with ones.
  ASSERT_EQ(stream[stream.size() - 4], 0xF7);
  ByteBuffer out;
  ASSERT_TRUE(Decode(stream, image, 16, out));
  EXPECT_EQ(out, (ByteBuffer{0x00, 0x00, 0x00, 0x80}));
}

TEST(LosslessJpeg, StartPredictionIsHalfTheRangeAfterPointTransform) {
  // P 12, Pt 2: prediction 2^9 and a zero difference, scaled back to 2^11.
  ljpeg_writer::Image image{12, 1, 1, 1, 1, 2, 0, {512}};
  ByteBuffer out;
  ASSERT_TRUE(Decode(ljpeg_writer::Stream(image), image, 16, out));
  // 512 << 2 is 2048, or 0x0800, stored low byte first.
  EXPECT_EQ(out, (ByteBuffer{0x00, 0x08}));
}

// SOI, DHT, SOF3 and SOS of a 3 x 2 image with 12-bit precision and table 0, and no entropy data.
ByteBuffer Headers(ByteBuffer sof = {12, 0, 2, 0, 3, 1, 1, 0x11, 0}, ByteBuffer sos = {1, 1, 0x00, 1, 0, 0},
                   ByteBuffer dht = ljpeg_writer::DhtPayload(0x00, ljpeg_writer::Table())) {
  // The default payloads read as follows. SOF: precision 12, 2 lines, 3 columns, one component
  // with identifier 1 and sampling 1 x 1. SOS: one component, identifier 1, table 0, selection
  // value 1, and a last byte whose low four bits are the point transform.
  ByteBuffer s{0xFF, 0xD8};
  ljpeg_writer::Segment(s, 0xC4, dht);
  ljpeg_writer::Segment(s, 0xC3, sof);
  ljpeg_writer::Segment(s, 0xDA, sos);
  return s;
}

// Twelve-bit samples all at 2^11, as zero bits decode: category 0 everywhere.
const ByteBuffer kAllStartValue = {0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08};

TEST(LosslessJpeg, MissingEntropyDataDecodesFromZeroBits) {
  // No data at all, EOI at once, and a restart marker followed by a lone FF. In each case the bits
  // run out before the first pixel, and zeros are read as the code 0000, a difference of 0.
  for (const ByteBuffer& tail : {ByteBuffer{}, ByteBuffer{0xFF, 0xD9}, ByteBuffer{0xFF, 0xD0, 0xFF}}) {
    ByteBuffer s = Headers();
    s.insert(s.end(), tail.begin(), tail.end());
    ByteBuffer out;
    ASSERT_TRUE(Decode(s, 16, 2, 3, 1, out));
    EXPECT_EQ(out, kAllStartValue);
  }
}

TEST(LosslessJpeg, StuffedByteIsDataAndMarkerStopsTheBits) {
  // A marker ends the data: the bits after it are zeros.
  ByteBuffer s = Headers();
  // 12 34 stands behind the marker to show that it is not read: its leading 0001 would be category
  // 1 and change a pixel that should repeat its neighbour.
  s.insert(s.end(), {0x8F, 0xF0, 0xFF, 0xD9, 0x12, 0x34});
  ByteBuffer out;
  ASSERT_TRUE(Decode(s, 16, 2, 3, 1, out));
  // Bits: 1000 1111 1111 0000 -> +255, then category 0 from the 0000 and the zero bits.
  const uint16_t v = 2048 + 255;
  EXPECT_EQ(out, (ByteBuffer{uint8_t(v), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 8),
                             uint8_t(v), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 8)}));
  ByteBuffer stuffed = Headers();
  stuffed.insert(stuffed.end(), {0x8F, 0xFF, 0x00, 0x0F});
  // FF 00 is the data byte FF. Bits: 1000 1111 1111 | 11110 ... -> +255, then category 16.
  ASSERT_TRUE(Decode(stuffed, 16, 2, 3, 1, out));
  // 2303 + 32768 = 35071, or 0x88FF, so the second pixel is stored as FF 88.
  const uint16_t second = uint16_t(v + 32768);
  // Only the second pixel is compared. The bits left over, 0001111, are further codes and not
  // padding, so the later pixels differ again.
  EXPECT_EQ(out[2], uint8_t(second));
  EXPECT_EQ(out[3], uint8_t(second >> 8));
}

TEST(LosslessJpeg, BitsMatchingNoCodeWithinSixteenBitsFail) {
  ByteBuffer s = Headers();
  // Three stuffed bytes give 24 one bits, more than the 16 of the longest code, so the decoder
  // fails on the code and not for lack of data.
  s.insert(s.end(), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
  EXPECT_EQ(DecodeStatusOf(s, 16, 2, 3, 1), DecodeStatus::huffmanCodeInvalid);
}

TEST(LosslessJpeg, DifferenceCategoryAboveSixteenFails) {
  ljpeg_writer::Table table;
  // Headers adds no entropy data, so the first pixel reads zero bits and meets this very code.
  // Category 16 is the highest one defined.
  table.values[0] = 17;  // code 0000
  EXPECT_EQ(DecodeStatusOf(
                Headers({12, 0, 2, 0, 3, 1, 1, 0x11, 0}, {1, 1, 0x00, 1, 0, 0}, ljpeg_writer::DhtPayload(0x00, table)),
                16, 2, 3, 1),
            DecodeStatus::differenceCategoryInvalid);
}

TEST(LosslessJpeg, PointTransformNotBelowThePrecisionStartsFromZero) {
  // 2^(P - Pt - 1) with P 2 and Pt 3 is below 1: the start prediction is 0, nothing is refused.
  ByteBuffer s = Headers({2, 0, 2, 0, 3, 1, 1, 0x11, 0}, {1, 1, 0x00, 1, 0, 3});
  s.insert(s.end(), {0x10, 0x00});  // category 1, bit 0: -1 at pixel 0, then zeros
  ByteBuffer out;
  ASSERT_TRUE(Decode(s, 16, 2, 3, 1, out));
  // -1 scaled by 2^3 is -8, which is 0xFFF8 in 16 bits. The other five pixels have zero
  // differences and repeat it through prediction.
  EXPECT_EQ(out, (ByteBuffer{0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF, 0xF8, 0xFF}));
}

TEST(LosslessJpeg, MissingRestartMarkerResumesAtTheLastByte) {
  // Ri 1: pixel 0 reads 0001 1 (+1); each restart finds no RSTm and reads the last byte again.
  ByteBuffer s{0xFF, 0xD8};
  ljpeg_writer::Segment(s, 0xC4, ljpeg_writer::DhtPayload(0x00, ljpeg_writer::Table()));
  ljpeg_writer::Segment(s, 0xC3, {12, 0, 1, 0, 3, 1, 1, 0x11, 0});
  ljpeg_writer::Segment(s, 0xDD, {0, 1});
  ljpeg_writer::Segment(s, 0xDA, {1, 1, 0x00, 1, 0, 0});
  // Pixel 0 uses seven bits of 30. The eighth is dropped, because a restart begins at a byte
  // boundary.
  s.insert(s.end(), {0x30, 0x1F});
  ByteBuffer out;
  // Each restart also sets the prediction back to 2048: pixel 0 is 2048 - 7 = 2041 (0x07F9),
  // pixels 1 and 2 are both 2049 (0x0801). Had the prediction carried on, pixel 2 would be 2050.
  ASSERT_TRUE(Decode(s, 16, 1, 3, 1, out));
  // Pixel 0: 0011 = category 3, bits 000 = -7. Pixels 1 and 2: 0001 then 1 = +1.
  EXPECT_EQ(out, (ByteBuffer{0xF9, 0x07, 0x01, 0x08, 0x01, 0x08}));
}

TEST(LosslessJpeg, RestartSkipsBytesBeforeTheMarkerAndAcceptsAnyMarkerNumber) {
  // The interval equals the six columns, so a marker stands between each two of the five rows.
  const ljpeg_writer::Image image = RandomImage(12, 6, 5, 1, 4, 0, 6, 5);
  const ByteBuffer stream = ljpeg_writer::Stream(image);
  ByteBuffer changed;
  for (size_t i = 0; i < stream.size(); ++i) {
    const bool restart = i + 1 < stream.size() && stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7;
    if (restart) {
      // Puts plain bytes, a stuffed FF and even an EOI in front of the marker, all of which the
      // search for the restart has to pass. The number is mirrored: D0 becomes D7 and D3 becomes
      // D4.
      changed.insert(changed.end(), {0x00, 0x12, 0xFF, 0x00, 0xFF, 0xD9, 0xFF, uint8_t(0xD7 - (stream[i + 1] & 7))});
      // Steps over the second byte of the old marker, which has been replaced already.
      ++i;
    } else {
      changed.push_back(stream[i]);
    }
  }
  // Proves that at least one marker was found and rewritten.
  ASSERT_NE(changed, stream);
  ByteBuffer out;
  ASSERT_TRUE(Decode(changed, image, 16, out));
  EXPECT_EQ(out, ExpectedOutput(image, 16));
}

// Marker segments around the frame that the walk skips or takes as they come.
TEST(LosslessJpeg, MarkerWalkSkipsWhatItDoesNotUse) {
  const ljpeg_writer::Image image = RandomImage(12, 7, 3, 1, 7, 0, 0, 9);
  const ByteBuffer stream = ljpeg_writer::Stream(image);
  // The complete stream without its SOI, so that a prefix can be put between SOI and the first
  // segment.
  const ByteBuffer body(stream.begin() + 2, stream.end());
  ljpeg_writer::Table wrong;
  // The categories in reverse order. If the decoder took one of these tables for the scan, the
  // pixels would come out wrong and the test would notice.
  wrong.values = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  // Fourteen bytes cannot hold the 17 that a table needs for its class, identifier and sixteen
  // counts.
  ByteBuffer shortDht(14, 0);
  struct Prefix {
    const char* name;
    ByteBuffer bytes;
  };
  ByteBuffer app0, com, dqt, dac, jpg, twoTables, ac, replaced, shortSegment, stray;
  ljpeg_writer::Segment(app0, 0xE0, {'J', 'F', 'I', 'F', 0});
  ljpeg_writer::Segment(com, 0xFE, {'h', 'i'});
  ljpeg_writer::Segment(dqt, 0xDB, ByteBuffer(65, 1));
  ljpeg_writer::Segment(dac, 0xCC, {0x00, 0x10});
  // An empty payload: the segment consists of the marker and a length of 2.
  ljpeg_writer::Segment(jpg, 0xC8, {});
  // 0x13 is an AC table in slot 3 and 0x02 a DC table in slot 2. The second is found only if the
  // first is stepped over by its exact size, and neither may disturb slot 0.
  ByteBuffer tables = ljpeg_writer::DhtPayload(0x13, wrong);
  const ByteBuffer table2 = ljpeg_writer::DhtPayload(0x02, wrong);
  tables.insert(tables.end(), table2.begin(), table2.end());
  ljpeg_writer::Segment(twoTables, 0xC4, tables);
  ljpeg_writer::Segment(ac, 0xC4, ljpeg_writer::DhtPayload(0x10, wrong));
  // This one does go into slot 0. The stream's own DHT follows later and has to win.
  ljpeg_writer::Segment(replaced, 0xC4, ljpeg_writer::DhtPayload(0x00, wrong));
  ljpeg_writer::Segment(shortSegment, 0xC4, shortDht);
  // Two bytes that start no marker, a run of FF ending in 00, then FF 01 and FF D3, which have no
  // length field. Reading the bytes behind them as a length would throw the walk off.
  stray = {0x00, 0x42, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x01, 0xFF, 0xD3};
  const Prefix prefixes[] = {
      {"APP0, COM and DQT",
       [&] {
         ByteBuffer b = app0;
         b.insert(b.end(), com.begin(), com.end());
         b.insert(b.end(), dqt.begin(), dqt.end());
         return b;
       }()},
      {"DAC and JPG",
       [&] {
         ByteBuffer b = dac;
         b.insert(b.end(), jpg.begin(), jpg.end());
         return b;
       }()},
      {"other tables in one DHT", twoTables},
      {"AC table", ac},
      {"table 0 defined earlier and replaced", replaced},
      {"DHT too short for a table", shortSegment},
      {"stray bytes, fill bytes and markers without length", stray},
  };
  for (const Prefix& p : prefixes) {
    SCOPED_TRACE(p.name);
    ByteBuffer s{0xFF, 0xD8};
    s.insert(s.end(), p.bytes.begin(), p.bytes.end());
    s.insert(s.end(), body.begin(), body.end());
    ByteBuffer out;
    // The prefix must neither cause a refusal nor alter the frame, so both the status and the
    // pixels are checked.
    ASSERT_TRUE(Decode(s, image, 16, out));
    EXPECT_EQ(out, ExpectedOutput(image, 16));
  }
}

struct LjpegFailure {
  const char* name;
  DecodeStatus reason;
  ByteBuffer stream;
  // The defaults describe the image that Headers declares, 2 rows by 3 columns with one sample of
  // 16 bits, so a case names a geometry only where it needs another one.
  int32_t bitsAllocated = 16;
  int32_t rows = 2;
  int32_t columns = 3;
  int32_t samples = 1;
};

// Most cases start from valid payloads and spoil a single thing, because the test compares the
// exact status and a second fault could be reported first.
std::vector<LjpegFailure> FailureCases() {
  const ByteBuffer sof = {12, 0, 2, 0, 3, 1, 1, 0x11, 0};
  const ByteBuffer sos = {1, 1, 0x00, 1, 0, 0};
  const ljpeg_writer::Table table;
  std::vector<LjpegFailure> cases;
  cases.push_back({"three bytes", DecodeStatus::truncated, {0xFF, 0xD8, 0xFF}});
  // SOI does occur, but only later: it has to be the first marker.
  cases.push_back({"no SOI", DecodeStatus::missingSoi, {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD8}});
  cases.push_back({"empty stream", DecodeStatus::truncated, {}});
  {
    ByteBuffer s = Headers();
    // The SOS length still says 8, while only five of those bytes remain.
    s.resize(s.size() - 3);  // the SOS segment reaches past the end
    cases.push_back({"segment past the end", DecodeStatus::segmentPastEnd, s});
  }
  {
    ByteBuffer s{0xFF, 0xD8};
    ljpeg_writer::Segment(s, 0xC3, sof);
    s.insert(s.end(), {0xFF, 0xD9, 0x00, 0x00});
    cases.push_back({"EOI before SOS", DecodeStatus::endOfImageBeforeScan, s});
  }
  {
    ByteBuffer s{0xFF, 0xD8};
    ljpeg_writer::Segment(s, 0xC3, sof);
    s.insert(s.end(), {0x00, 0x00, 0x00, 0x00});
    cases.push_back({"stream ends before SOS", DecodeStatus::truncated, s});
  }
  {
    ByteBuffer dht = ljpeg_writer::DhtPayload(0x00, table);
    // 200 + 57 is 257 before the other counts are added, one more than the limit of 256.
    dht[1] = 200;
    dht[2] = 57;
    // Makes room for all the values the counts promise; otherwise the segment would be refused as
    // too short instead.
    dht.resize(dht.size() + 300, 0);
    cases.push_back({"DHT counts above 256", DecodeStatus::badHuffmanTable, Headers(sof, sos, dht)});
  }
  {
    ByteBuffer dht = ljpeg_writer::DhtPayload(0x00, table);
    // The counts still promise one value more than the payload holds.
    dht.pop_back();
    cases.push_back({"DHT values past the segment", DecodeStatus::segmentTooShort, Headers(sof, sos, dht)});
  }
  cases.push_back({"DHT identifier 4", DecodeStatus::huffmanTableIdentifierInvalid,
                   Headers(sof, sos, ljpeg_writer::DhtPayload(0x04, table))});
  cases.push_back({"AC DHT identifier 4", DecodeStatus::huffmanTableIdentifierInvalid,
                   Headers(sof, sos, ljpeg_writer::DhtPayload(0x14, table))});
  cases.push_back(
      {"SOF3 without components", DecodeStatus::componentCountInvalid, Headers({12, 0, 2, 0, 3, 0}, {0, 1, 0, 0})});
  // The geometry asks for five samples as well, so the refusal is about the component count and
  // not a mismatch.
  cases.push_back({"SOF3 with five components", DecodeStatus::componentCountInvalid,
                   Headers({12, 0, 2, 0, 3, 5, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0, 5, 0x11, 0},
                           {5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 1, 0, 0}),
                   16, 2, 3, 5});
  // 0x21 is a horizontal factor of 2 and a vertical factor of 1.
  cases.push_back({"SOF3 subsampled", DecodeStatus::unsupportedCoding, Headers({12, 0, 2, 0, 3, 1, 1, 0x21, 0}, sos)});
  // Announces two components but describes one.
  cases.push_back(
      {"SOF3 cut before its components", DecodeStatus::segmentTooShort, Headers({12, 0, 2, 0, 3, 2, 1, 0x11, 0}, sos)});
  // The start-of-frame codes from C0 to CF apart from SOF3. C4, C8 and CC are missing because they
  // are DHT, JPG and DAC.
  for (uint8_t marker : {0xC0, 0xC1, 0xC2, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}) {
    ByteBuffer s{0xFF, 0xD8};
    ljpeg_writer::Segment(s, marker, sof);
    // A complete valid header set follows, so the refusal has to come from the foreign frame
    // header and not from a lack of SOF3.
    const ByteBuffer rest = Headers();
    s.insert(s.end(), rest.begin() + 2, rest.end());
    cases.push_back({"another start of frame", DecodeStatus::unsupportedProcess, s});
  }
  {
    ByteBuffer s{0xFF, 0xD8};
    ljpeg_writer::Segment(s, 0xC4, ljpeg_writer::DhtPayload(0x00, table));
    ljpeg_writer::Segment(s, 0xDA, sos);
    cases.push_back({"no SOF3 before SOS", DecodeStatus::missingFrameHeader, s});
  }
  // The frame and the geometry agree on two components; only the scan names one.
  cases.push_back({"scan with fewer components than the frame", DecodeStatus::scanComponentsMismatch,
                   Headers({12, 0, 2, 0, 3, 2, 1, 0x11, 0, 2, 0x11, 0}, sos), 16, 2, 3, 2});
  // The selection values run from 0 to 7.
  cases.push_back({"selection value 8", DecodeStatus::badPredictor, Headers(sof, {1, 1, 0x00, 8, 0, 0})});
  cases.push_back({"precision 1", DecodeStatus::precisionInvalid, Headers({1, 0, 2, 0, 3, 1, 1, 0x11, 0}, sos)});
  cases.push_back({"precision 17", DecodeStatus::precisionInvalid, Headers({17, 0, 2, 0, 3, 1, 1, 0x11, 0}, sos)});
  // In this and the next two cases the stream is valid and only the caller's geometry differs.
  cases.push_back({"columns differ", DecodeStatus::geometryMismatch, Headers(), 16, 2, 4, 1});
  cases.push_back({"rows differ", DecodeStatus::geometryMismatch, Headers(), 16, 3, 3, 1});
  cases.push_back({"samples per pixel differ", DecodeStatus::geometryMismatch, Headers(), 16, 2, 3, 3});
  // The upper four bits select the DC table, here slot 1, while Headers defines slot 0 alone.
  cases.push_back({"table never defined", DecodeStatus::huffmanTableMissing, Headers(sof, {1, 1, 0x10, 1, 0, 0})});
  cases.push_back({"table selector above 3", DecodeStatus::huffmanTableMissing, Headers(sof, {1, 1, 0x40, 1, 0, 0})});
  // One component needs six bytes: the count, two for the component and three parameters. Here two
  // parameters are missing.
  cases.push_back({"SOS cut before its parameters", DecodeStatus::segmentTooShort, Headers(sof, {1, 1, 0x00, 1})});
  {
    ByteBuffer s{0xFF, 0xD8};
    // The restart interval takes two bytes, and one is given.
    ljpeg_writer::Segment(s, 0xDD, {0});
    const ByteBuffer rest = Headers();
    s.insert(s.end(), rest.begin() + 2, rest.end());
    cases.push_back({"DRI without its value", DecodeStatus::segmentTooShort, s});
  }
  cases.push_back({"bits allocated 24", DecodeStatus::geometryInvalid, Headers(), 24, 2, 3, 1});
  return cases;
}

TEST(LosslessJpeg, RefusesWhatItDoesNotDecode) {
  for (const LjpegFailure& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeStatusOf(c.stream, c.bitsAllocated, c.rows, c.columns, c.samples), c.reason);
  }
}

TEST(LosslessJpeg, CutStreamsDecodeTheRestFromZeroBits) {
  const ljpeg_writer::Image image = RandomImage(12, 13, 7, 1, 6, 0, 0, 3);
  const ByteBuffer stream = ljpeg_writer::Stream(image);
  const ByteBuffer full = ExpectedOutput(image, 16);
  ByteBuffer previous;
  // Even the shortest cut must keep the headers and the data of the first pixel, since each cut
  // has to decode and reproduce out[0].
  for (size_t cut = 100; cut <= stream.size(); ++cut) {
    const ByteBuffer s(stream.begin(), stream.begin() + ptrdiff_t(cut));
    ByteBuffer out;
    ASSERT_TRUE(Decode(s, image, 16, out)) << cut;
    // Whatever the cut, the same bits followed by a marker decode alike.
    ByteBuffer marked = s;
    // A cut between an FF and its stuffed 00 leaves a lone FF at the end. With EOI appended, that
    // FF becomes a fill byte before the marker and still adds no data bits.
    marked.insert(marked.end(), {0xFF, 0xD9});
    ByteBuffer outMarked;
    ASSERT_TRUE(Decode(marked, image, 16, outMarked));
    EXPECT_EQ(out, outMarked) << cut;
    // More data never changes pixels that an earlier cut decoded completely (here the first).
    EXPECT_EQ(out[0], full[0]);
  }
}

// Seeded corruption of peer-made and restart-carrying streams: random bytes, cuts, inserted
// markers must decode or fail cleanly, never reading or writing out of bounds.
TEST(LosslessJpeg, CorruptedStreamsDecodeOrFailWithoutOverrun) {
  std::vector<std::pair<ByteBuffer, FrameGeometry>> sources;
  for (const LjpegFixture& fixture : kLjpegFixtures) {
    EncapsulatedImage image;
    // Stops the test before frames[0] is used on an image that did not load.
    ASSERT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath(fixture.file), image));
    sources.push_back({codec_fixtures::FrameStream(image.file, image.frames[0]), image.geometry});
  }
  // Restarts after each pixel, inside rows and at each row of the 13 columns. The value doubles as
  // the seed of the image.
  for (uint32_t ri : {1u, 5u, 13u}) {
    const ljpeg_writer::Image image = RandomImage(16, 13, 7, 3, 4, 0, ri, ri);
    // Rows come first in FrameGeometry, whereas RandomImage takes the columns before the rows.
    sources.push_back({ljpeg_writer::Stream(image), FrameGeometry{7, 13, 3, 16}});
  }
  // A fixed seed, so a failing round happens again at the same place in the next run.
  std::mt19937 random(20261216);
  for (const auto& [original, g] : sources) {
    const size_t frameSize =
        size_t(g.rows) * size_t(g.columns) * size_t(g.samplesPerPixel) * size_t(g.bitsAllocated / 8);
    for (int round = 0; round < 200; ++round) {
      // Each round damages a new copy, so damage does not add up from round to round.
      ByteBuffer s = original;
      switch (round % 4) {
        // The + 1 includes both ends: an empty stream and the full length are possible results.
        case 0: s.resize(random() % (s.size() + 1)); break;
        case 1:
          for (int n = 0; n < 3; ++n) s[random() % s.size()] = uint8_t(random());
          break;
        case 2: {
          const size_t at = random() % s.size();
          // The second byte lies between C0 and FF, which covers frame headers, tables, restarts,
          // SOI, EOI and SOS as well as a plain FF.
          s.insert(s.begin() + ptrdiff_t(at), {0xFF, uint8_t(0xC0 + random() % 64)});
          break;
        }
        // SOI stays intact, so the stream is not refused at its first two bytes. The byte changed
        // lies at offset 2 to 121, or up to the end of a shorter stream.
        default:
          // Segment lengths lie: change one byte in the headers.
          s[2 + random() % std::min<size_t>(s.size() - 2, 120)] = uint8_t(random());
          break;
      }
      ByteBuffer out;
      // Either outcome is accepted, and a success must fill the frame exactly. Overruns are left
      // for the sanitizers to report, which is why the exact copy in DecodeStatusOf matters here.
      if (Decode(s, g.bitsAllocated, g.rows, g.columns, g.samplesPerPixel, out)) {
        EXPECT_EQ(out.size(), frameSize);
      }
    }
  }
}

}  // namespace
