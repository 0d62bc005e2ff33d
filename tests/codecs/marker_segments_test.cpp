// The JPEG family's marker walk and the reader scoped to one segment: where a segment starts and
// ends, what the walk steps over, and that no read leaves its segment.
#include "codecs/common/marker_segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/decode_status_print.h"

namespace {

using jpegmarkers::MarkerSegment;
using jpegmarkers::MarkerWalk;
using jpegmarkers::SegmentReader;
using jpegmarkers::StandaloneMarkers;
using Bytes = std::vector<uint8_t>;

struct Found {
  uint8_t marker;
  size_t start;
  size_t end;
  size_t parameters;
};

// Every segment the walk finds from byte 2 on, then the status that stopped it.
DecodeStatus WalkAll(const Bytes& stream, StandaloneMarkers standalone, std::vector<Found>& found) {
  MarkerWalk walk(stream, 2, standalone);
  for (;;) {
    MarkerSegment segment;
    const DecodeStatus status = walk.Next(segment);
    if (status != DecodeStatus::ok) return status;
    found.push_back({segment.marker, segment.start, segment.end, segment.parameters.Remaining()});
    if (segment.marker == jpegmarkers::kEoi) return status;
  }
}

TEST(MarkerWalk, FindsSegmentsAndStopsForItsReason) {
  struct Case {
    const char* name;
    Bytes stream;
    StandaloneMarkers standalone;
    std::vector<Found> segments;
    DecodeStatus last;
  };
  const Case cases[] = {
      {"one segment then EOI",
       {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i', 0xFF, 0xD9, 0x00, 0x00},
       StandaloneMarkers::skipped,
       {{0xFE, 2, 8, 2}, {0xD9, 8, 10, 0}},
       DecodeStatus::ok},
      {"stray bytes and fill bytes before a marker",
       {0xFF, 0xD8, 0x12, 0x00, 0xFF, 0xFF, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10},
       StandaloneMarkers::skipped,
       {{0xDD, 6, 12, 2}},
       DecodeStatus::truncated},
      {"TEM, RSTm and FF 00 stand alone in T.81",
       {0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD3, 0xFF, 0x00, 0xFF, 0xDB, 0x00, 0x02},
       StandaloneMarkers::skipped,
       {{0xDB, 8, 12, 0}},
       DecodeStatus::truncated},
      {"the JPEG-LS walk reads a length after RSTm",
       {0xFF, 0xD8, 0xFF, 0xD3, 0x00, 0x03, 0x00, 0xFF, 0xD9, 0x00, 0x00},
       StandaloneMarkers::none,
       {{0xD3, 2, 7, 1}, {0xD9, 7, 9, 0}},
       DecodeStatus::ok},
      {"lengths 0 and 1 leave no parameters and still advance",
       {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xE2, 0x00, 0x01, 0x00, 0x00, 0x00},
       StandaloneMarkers::skipped,
       {{0xE1, 2, 4, 0}, {0xE2, 6, 9, 0}},
       DecodeStatus::truncated},
      {"segment one byte past the end",
       {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x05, 1, 2},
       StandaloneMarkers::skipped,
       {},
       DecodeStatus::segmentPastEnd},
      {"segment ending exactly at the end",
       {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2},
       StandaloneMarkers::skipped,
       {{0xE0, 2, 8, 2}},
       DecodeStatus::truncated},
      {"three bytes left for a marker and its length",
       {0xFF, 0xD8, 0xFF, 0xD9, 0x00},
       StandaloneMarkers::none,
       {},
       DecodeStatus::truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Found> found;
    EXPECT_EQ(WalkAll(c.stream, c.standalone, found), c.last);
    ASSERT_EQ(found.size(), c.segments.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].marker, c.segments[i].marker) << i;
      EXPECT_EQ(found[i].start, c.segments[i].start) << i;
      EXPECT_EQ(found[i].end, c.segments[i].end) << i;
      EXPECT_EQ(found[i].parameters, c.segments[i].parameters) << i;
    }
  }
}

TEST(MarkerWalk, StartOfImageIsCheckedBeforeTheWalk) {
  EXPECT_EQ(jpegmarkers::CheckStartOfImage(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, 4), DecodeStatus::ok);
  EXPECT_EQ(jpegmarkers::CheckStartOfImage(Bytes{0xFF, 0xD8, 0xFF}, 4), DecodeStatus::truncated);
  EXPECT_EQ(jpegmarkers::CheckStartOfImage(Bytes{}, 0), DecodeStatus::truncated);
  EXPECT_EQ(jpegmarkers::CheckStartOfImage(Bytes{0xFF, 0xD9, 0xFF, 0xD8}, 4), DecodeStatus::missingSoi);
  EXPECT_EQ(jpegmarkers::CheckStartOfImage(Bytes{0xD8, 0xFF, 0xFF, 0xD8}, 4), DecodeStatus::missingSoi);
}

TEST(SegmentReader, ReadsStayInsideTheSegment) {
  // The segment is the middle of a larger buffer: a read past its end must not see the bytes after it.
  const Bytes buffer = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0xBB, 0xCC};
  const SegmentReader whole(std::span<const uint8_t>(buffer.data() + 1, 5));

  SegmentReader exact = whole;
  EXPECT_EQ(exact.Require(5), DecodeStatus::ok);
  EXPECT_EQ(exact.Require(6), DecodeStatus::segmentTooShort);
  EXPECT_EQ(exact.U8(), 0x01);
  EXPECT_EQ(exact.U16(), 0x0203);
  EXPECT_EQ(exact.Remaining(), 2u);
  EXPECT_EQ(exact.RequireEnd(), DecodeStatus::segmentLengthMismatch);
  const std::span<const uint8_t> rest = exact.Bytes(2);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1], 0x05);
  EXPECT_EQ(exact.Status(), DecodeStatus::ok);
  EXPECT_EQ(exact.RequireEnd(), DecodeStatus::ok);

  SegmentReader past = whole;
  past.Skip(4);
  EXPECT_EQ(past.U16(), 0) << "the byte after the segment was read";
  EXPECT_EQ(past.Status(), DecodeStatus::segmentTooShort);
  EXPECT_EQ(past.Remaining(), 0u);
  EXPECT_EQ(past.U8(), 0);
  EXPECT_EQ(past.RequireEnd(), DecodeStatus::segmentTooShort);

  SegmentReader tooMany = whole;
  EXPECT_TRUE(tooMany.Bytes(6).empty());
  EXPECT_EQ(tooMany.Status(), DecodeStatus::segmentTooShort);

  SegmentReader empty;
  EXPECT_EQ(empty.Require(0), DecodeStatus::ok);
  EXPECT_EQ(empty.RequireEnd(), DecodeStatus::ok);
  EXPECT_EQ(empty.U8(), 0);
  EXPECT_EQ(empty.Status(), DecodeStatus::segmentTooShort);
}

}  // namespace
