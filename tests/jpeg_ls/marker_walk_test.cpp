// The marker walk and the frame and scan checks: which streams are refused, which are tolerated.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codecs/decoders.h"
#include "jpeg_ls_fixtures.h"
#include "support/decode_status_print.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Searches byte by byte instead of hopping from segment to segment, so it can still find a marker
// in a stream whose lengths a case has damaged. The result is the offset of the 0xFF. A miss
// records a non-fatal failure and returns 0, and the caller then carries on with offset 0.
size_t FindSegment(const Bytes& s, uint8_t marker, size_t from = 2) {
  for (size_t i = from; i + 1 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == marker) return i;
  }
  ADD_FAILURE() << "no marker " << int(marker);
  return 0;
}

// `at` is the offset of the 0xFF. The big-endian length behind the marker counts its own two bytes
// but not the marker: FF F8 00 0D ends 2 + 13 = 15 bytes after `at`. For a scan header the result
// is the first byte of entropy data. The bytes up to at + 3 must exist.
size_t SegmentEnd(const Bytes& s, size_t at) { return at + 2 + size_t(s[at + 2] << 8 | s[at + 3]); }

void Insert(Bytes& s, size_t at, const Bytes& what) {
  s.insert(s.begin() + std::ptrdiff_t(at), what.begin(), what.end());
}

// What the caller tells the decoder about the image, apart from the stream. The defaults fit
// gray8_37x23, so a case on that fixture sets just the field it is about, and a case on another
// fixture has to set what differs.
struct Geometry {
  int32_t bitsAllocated = 8;
  int32_t rows = 23;
  int32_t columns = 37;
  int32_t samples = 1;
};

struct Case {
  const char* name;
  const char* fixture;
  // Edits the stream and the description in place, just before the decode.
  std::function<void(Bytes&, Geometry&)> change;
  DecodeStatus expected;  // ok, or the reason the stream is refused for
  bool sameAsCharls;      // the samples equal CharLS's decode of the unchanged stream
};

// A case starts from a good fixture and makes one thing wrong, so that the status names that
// reason. Offsets into SOF55 count from its 0xFF: 4 is the precision, 5 and 6 the lines, 7 and 8
// the columns, 9 the component count. The names become test names, so they must be unique and hold
// no spaces or punctuation.
const Case kCases[] = {
    {"FiveBytesAreTooShort", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       s = {0xFF, 0xD8, 0xFF, 0xD9, 0};
     },
     DecodeStatus::truncated, false},
    {"MissingSoiIsRefused", "gray8_37x23", [](Bytes& s, Geometry&) { s[1] = 0xD9; }, DecodeStatus::missingSoi, false},
    {"EoiBeforeTheScanIsRefused", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       // Offset 2 is directly behind SOI; the whole frame and scan still follow the early EOI.
       Insert(s, 2, {0xFF, 0xD9});
     },
     DecodeStatus::endOfImageBeforeScan, false},
    {"PrecisionOneIsRefused", "gray8_37x23", [](Bytes& s, Geometry&) { s[FindSegment(s, 0xF7) + 4] = 1; },
     DecodeStatus::precisionInvalid, false},
    {"PrecisionSeventeenIsRefused", "gray8_37x23", [](Bytes& s, Geometry&) { s[FindSegment(s, 0xF7) + 4] = 17; },
     DecodeStatus::precisionInvalid, false},
    {"NoComponentsIsRefused", "gray8_37x23", [](Bytes& s, Geometry&) { s[FindSegment(s, 0xF7) + 9] = 0; },
     DecodeStatus::componentCountInvalid, false},
    {"FiveComponentsAreRefused", "gray8_37x23", [](Bytes& s, Geometry&) { s[FindSegment(s, 0xF7) + 9] = 5; },
     DecodeStatus::componentCountInvalid, false},
    {"FiveSamplesPerPixelAreRefusedBeforeTheStream", "gray8_37x23",
     [](Bytes& s, Geometry& g) {
       // Stream and description agree on 5, so a mismatch cannot be the reason. Getting
       // geometryInvalid and not componentCountInvalid shows that the description is checked
       // first.
       s[FindSegment(s, 0xF7) + 9] = 5;
       g.samples = 5;
     },
     DecodeStatus::geometryInvalid, false},
    {"ColumnsOtherThanTheDescriptionAreRefused", "gray8_37x23", [](Bytes&, Geometry& g) { g.columns = 36; },
     DecodeStatus::geometryMismatch, false},
    {"RowsOtherThanTheDescriptionAreRefused", "gray8_37x23", [](Bytes&, Geometry& g) { g.rows = 24; },
     DecodeStatus::geometryMismatch, false},
    {"SamplesOtherThanTheDescriptionAreRefused", "gray8_37x23", [](Bytes&, Geometry& g) { g.samples = 3; },
     DecodeStatus::geometryMismatch, false},
    {"ThreeBytesPerSampleAreRefused", "gray8_37x23", [](Bytes&, Geometry& g) { g.bitsAllocated = 24; },
     DecodeStatus::geometryInvalid, false},
    {"ScanBeforeSof55IsRefused", "gray8_37x23", [](Bytes& s, Geometry&) { s[FindSegment(s, 0xF7) + 1] = 0xC3; },
     DecodeStatus::missingFrameHeader, false},
    {"PointTransformIsRefused", "gray8_37x23",
     [](Bytes& s, Geometry&) { s[SegmentEnd(s, FindSegment(s, 0xDA)) - 1] = 0x01; }, DecodeStatus::unsupportedCoding,
     false},
    {"InterleaveModeThreeIsRefused", "gray8_37x23",
     [](Bytes& s, Geometry&) { s[SegmentEnd(s, FindSegment(s, 0xDA)) - 2] = 3; }, DecodeStatus::interleaveInvalid,
     false},
    {"NonInterleavedScanOfThreeComponentsIsRefused", "rgb8_37x23_ilv1",
     [](Bytes& s, Geometry& g) {
       // The scan header is addressed from its end: 1 back is the point transform, 2 back the
       // interleave mode, 3 back NEAR. Mode 0 allows one component per scan, while this header
       // names three.
       s[SegmentEnd(s, FindSegment(s, 0xDA)) - 2] = 0;
       g.samples = 3;
     },
     DecodeStatus::scanComponentsMismatch, false},
    {"LineInterleavedFourComponentsAreRefused", "cmyk8_13x7_ilv1",
     [](Bytes&, Geometry& g) {
       // The stream stays as it is and the description matches it, which leaves the coding as the
       // one thing to refuse.
       g.rows = 7;
       g.columns = 13;
       g.samples = 4;
     },
     DecodeStatus::unsupportedCoding, false},
    {"NearAboveHalfMaxvalIsRefused", "gray8_37x23",
     [](Bytes& s, Geometry&) { s[SegmentEnd(s, FindSegment(s, 0xDA)) - 3] = 128; },
     DecodeStatus::codingParametersInvalid, false},
    {"SegmentPastTheEndIsRefused", "gray8_37x23", [](Bytes& s, Geometry&) { s.resize(FindSegment(s, 0xF7) + 8); },
     DecodeStatus::segmentPastEnd, false},
    {"StreamEndingBeforeTheLastComponentIsRefused", "rgb8_37x23_ilv0",
     [](Bytes& s, Geometry& g) {
       // The inner search ends behind the first scan header, and the outer one starts there and
       // finds the second. Entropy data cannot give a false match, because JPEG-LS stuffs a zero
       // bit after 0xFF. The cut leaves one component of three.
       s.resize(FindSegment(s, 0xDA, SegmentEnd(s, FindSegment(s, 0xDA))));
       g.samples = 3;
     },
     DecodeStatus::truncated, false},
    {"ShortSof55IsRefused", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       // Length 4 leaves two bytes of content, too few to reach the component count. The intact
       // SOF55 comes later and does not rescue the stream.
       Insert(s, 2, {0xFF, 0xF7, 0x00, 0x04, 8, 0});
     },
     DecodeStatus::segmentTooShort, false},
    {"Sof0InFrontOfSof55IsSkipped", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       // This header describes a 1 x 1 image. If it were taken for the frame header, the 23 x 37
       // description would no longer match.
       Insert(s, 2, {0xFF, 0xC0, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0});
     },
     DecodeStatus::ok, true},
    {"RestartIntervalSegmentIsSkipped", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       Insert(s, FindSegment(s, 0xDA), {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10});
     },
     DecodeStatus::ok, true},
    {"FillBytesBeforeAMarkerAreSkipped", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       // Two bytes that belong to no marker, then three 0xFF that run into the 0xFF of the scan
       // marker. The walk has to treat the run as one marker prefix.
       Insert(s, FindSegment(s, 0xDA), {0x00, 0x37, 0xFF, 0xFF, 0xFF});
     },
     DecodeStatus::ok, true},
    {"PresetsOfZeroKeepTheDefaults", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       // Length 13 is 2 for itself, 1 for the id and five 16-bit values. A zero value means the
       // default, not zero.
       Insert(s, FindSegment(s, 0xDA), {0xFF, 0xF8, 0x00, 0x0D, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
     },
     DecodeStatus::ok, true},
    {"PresetsOfTheDefaultValuesChangeNothing", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       // MAXVAL 255, thresholds 3, 7 and 21, RESET 64: what lossless 8-bit coding uses without
       // this segment.
       Insert(s, FindSegment(s, 0xDA), {0xFF, 0xF8, 0x00, 0x0D, 1, 0, 255, 0, 3, 0, 7, 0, 21, 0, 64});
     },
     DecodeStatus::ok, true},
    {"MappingTableSegmentIsSkipped", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       Insert(s, FindSegment(s, 0xDA), {0xFF, 0xF8, 0x00, 0x06, 2, 1, 1, 0});
     },
     DecodeStatus::ok, true},
    {"ShortPresetSegmentIsRefused", "gray8_37x23",
     [](Bytes& s, Geometry&) {
       // Length 5 has room for the id and one value out of five.
       Insert(s, FindSegment(s, 0xDA), {0xFF, 0xF8, 0x00, 0x05, 1, 0, 255});
     },
     DecodeStatus::segmentTooShort, false},
    {"BytesAfterTheScanAreNotRead", "gray8_37x23", [](Bytes& s, Geometry&) { s.back() = 0x00; }, DecodeStatus::ok,
     true},
    {"ScansNamingComponentsInAnotherOrderFillTheComponentsInScanOrder", "rgb8_37x23_ilv0",
     [](Bytes& s, Geometry& g) {
       g.samples = 3;
       size_t at = 2;
       // The scans are renamed but their data stays in place. Equality with the unchanged stream
       // shows that the order of the scans decides where the samples go, not the selector.
       const uint8_t selectors[] = {3, 1, 2};
       for (uint8_t selector : selectors) {
         at = FindSegment(s, 0xDA, at);
         s[at + 5] = selector;
         // Moves past this header, otherwise the next search would find the same scan again.
         at = SegmentEnd(s, at);
       }
     },
     DecodeStatus::ok, true},
};

class MarkerWalk : public ::testing::TestWithParam<Case> {};

TEST_P(MarkerWalk, GivesTheResultOfTheFailureRules) {
  const Case& c = GetParam();
  Bytes original = ReadJpegLsFixture(std::string(c.fixture) + ".jls");
  ASSERT_FALSE(original.empty());
  // The untouched bytes are kept because CharLS decodes those, not the edited stream.
  Bytes stream = original;
  Geometry g;
  c.change(stream, g);
  ByteBuffer out;
  ASSERT_EQ(DecodeJpegLs(stream, {g.rows, g.columns, g.samples, g.bitsAllocated}, out), c.expected);
  if (c.sameAsCharls) {
    const PeerImage peer = DecodeWithCharls(original);
    ASSERT_EQ(out.size(), peer.samples.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], peer.samples[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(JpegLs, MarkerWalk, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut at `scan` leaves the headers alone. A cut at size - 2 removes just the EOI marker, so the
// entropy data is complete and the samples must all be right. For the other cuts the status and
// the size are checked.
TEST(JpegLsScan, StreamCutInsideTheScanDecodesTheRestFromZeroBits) {
  const Bytes original = ReadJpegLsFixture("gray8_37x23.jls");
  const size_t scan = SegmentEnd(original, FindSegment(original, 0xDA));
  const PeerImage peer = DecodeWithCharls(original);
  for (size_t cut : {scan, scan + 1, scan + 40, original.size() - 2}) {
    SCOPED_TRACE(cut);
    Bytes stream(original.begin(), original.begin() + std::ptrdiff_t(cut));
    ByteBuffer out;
    ASSERT_EQ(DecodeJpegLs(stream, {23, 37, 1, 8}, out), DecodeStatus::ok);
    ASSERT_EQ(out.size(), 23u * 37u);
    if (cut == original.size() - 2) {
      EXPECT_TRUE(std::equal(out.begin(), out.end(), peer.samples.begin()));
    }
  }
}

TEST(JpegLsScan, RestartMarkerInsideTheScanDecodesTheRestFromZeroBits) {
  Bytes stream = ReadJpegLsFixture("gray8_37x23.jls");
  const PeerImage peer = DecodeWithCharls(stream);
  const size_t scan = SegmentEnd(stream, FindSegment(stream, 0xDA));
  // Put an RST0 where the entropy data of the last line would start: the lines before it stay intact.
  const size_t at = scan + 300;
  // 0xFF followed by a byte with its top bit set cannot occur in entropy data, so the decoder
  // takes it as the end of that data.
  Insert(stream, at, {0xFF, 0xD0});
  ByteBuffer out;
  ASSERT_EQ(DecodeJpegLs(stream, {23, 37, 1, 8}, out), DecodeStatus::ok);
  ASSERT_EQ(out.size(), peer.samples.size());
  // Compares the first 10 of the 23 lines, 370 one-byte samples. What follows is checked for its
  // size alone.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 37 * 10, peer.samples.begin()));
}

TEST(JpegLsScan, LargeFrameWithNoEntropyDataDecodesFromZeroBits) {
  Bytes stream = ReadJpegLsFixture("gray16_37x23.jls");
  const size_t sof = FindSegment(stream, 0xF7);
  // 1000 lines of 1000 columns, no entropy data at all after the scan header.
  stream[sof + 5] = 1000 >> 8;
  // The dimensions are big-endian: 1000 is 3 * 256 + 232, so the bytes are 3 and 232.
  stream[sof + 6] = 1000 & 0xFF;
  stream[sof + 7] = 1000 >> 8;
  stream[sof + 8] = 1000 & 0xFF;
  // Cuts right behind the scan header, which drops the EOI as well. The frame of 1,000,000 samples
  // at two bytes each must still come out whole.
  stream.resize(SegmentEnd(stream, FindSegment(stream, 0xDA)));
  ByteBuffer out;
  ASSERT_EQ(DecodeJpegLs(stream, {1000, 1000, 1, 16}, out), DecodeStatus::ok);
  EXPECT_EQ(out.size(), 1000u * 1000u * 2u);
}

}  // namespace
