/*
 * Exercises the DCT JPEG decoder on whole compressed frames: peer-encoded fixtures must match
 * stored pixels, edited streams must fail with a given status or still decode, and a few calls
 * probe colour reporting, syntax lookup and the size budget. Most tests load frame 0 of a fixture
 * as a byte stream with its geometry, patch bytes at offsets found by walking the marker segments,
 * and decode the result. The edits live in tables of small functions, each paired with the outcome
 * it must give. A fresh stream is loaded per table row, so no edit reaches the next row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "codecs/decoders.h"
#include "codecs/dispatch.h"
#include "dictionary/transfer_syntax.h"
#include "support/decode_status_print.h"

namespace {

using codec_fixtures::DataPath;
using codec_fixtures::EncapsulatedImage;

// Every peer-encoded fixture, each decoded through the dispatch, against dcmtk's decode without
// colour conversion (and, for 8-bit grayscale, libjpeg-turbo's, checked when the fixtures were made).
constexpr const char* kFixtures[] = {
    "gray8.baseline.dcmtk",
    "gray8.baseline_k3.dcmtk",
    "gray8.gdcm",
    "gray8.restart_rows.cjpeg",
    "gray8.spectral.dcmtk",
    "gray12u.extended.dcmtk",
    "gray12s.extended.dcmtk",
    "gray12u.progressive.dcmtk",
    "multi12.extended.dcmtk",
    "rgb8.ybr422.dcmtk",
    "rgb8.ybr444.dcmtk",
    "rgb8.ybr411.dcmtk",
    "rgb8.rgb.dcmtk",
    "rgb8.extended12.dcmtk",
    "rgb8.progressive.dcmtk",
    "rgb8.gdcm",
    "rgb8.restart_mcus.cjpeg",
    "rgb8.progressive.cjpeg",
    "rgb8.ybr411.cjpeg",
    "rgb8.mixed.cjpeg",
    "rgb8.noninterleaved.cjpeg",
    "rgb8.rgb.cjpeg",
    "rgb8.icon.dcmtk",
};

// Each name stands for a pair of files: the .dcm holds the encapsulated stream, the .raw the
// pixels it must decode to. A new fixture needs both.
TEST(JpegDct, DecodesPeerEncodedFramesAsDcmtkDecodesThem) {
  for (const char* name : kFixtures) {
    codec_fixtures::ExpectFramesDecodeAsPeerDecodes(std::string("jpeg_dct/") + name + ".dcm",
                                                    std::string("jpeg_dct/") + name + ".raw");
  }
}

// Guards the fixture rather than the decoder: if frame 0 lay in a single fragment, the comparison
// above would no longer cover joining fragments for this file.
TEST(JpegDct, MultiFrameFixtureSpansSeveralFragmentsPerFrame) {
  EncapsulatedImage image;
  ASSERT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath("jpeg_dct/multi12.extended.dcmtk.dcm"), image));
  ASSERT_EQ(image.frames.size(), 2u);
  EXPECT_GT(image.frames[0].size(), 1u);
}

// The stream of frame 0 of a fixture, and its geometry.
struct Stream {
  ByteBuffer bytes;
  FrameGeometry geometry{};
};

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. A fixture without frames gives an empty stream, which the table-driven tests
// check for before they edit it.
Stream LoadStream(const std::string& name) {
  EncapsulatedImage image;
  EXPECT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath("jpeg_dct/" + name + ".dcm"), image)) << name;
  if (image.frames.empty()) return {};
  return {codec_fixtures::FrameStream(image.file, image.frames[0]), image.geometry};
}

// Clears the output first, so a buffer used twice cannot pass on old bytes. The status is returned
// unchecked because many callers expect a refusal.
DecodeStatus Decode(const ByteBuffer& stream, const FrameGeometry& geometry, ByteBuffer& out,
                    StreamColour* colour = nullptr) {
  // An exactly sized copy, so that the sanitizers catch any read past the end.
  const std::vector<uint8_t> exact(stream.begin(), stream.end());
  out.clear();
  return DecodeJpegDct(exact, geometry, out, colour);
}

// The position of the first marker segment `marker` (its FF) before the first scan's data, or npos.
size_t FindSegment(const ByteBuffer& s, uint8_t marker) {
  // Starts behind the two bytes of SOI. The edits index straight from the returned offset, so a
  // case must name a marker its fixture really has.
  size_t at = 2;
  while (at + 4 <= s.size() && s[at] == 0xFF) {
    if (s[at + 1] == marker) return at;
    // Behind the SOS header comes entropy-coded data, which has no length fields to walk. The
    // match is tested first, so a search for 0xDA itself still succeeds.
    if (s[at + 1] == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker's two: a length of 67
    // moves on by 69.
    at += 2 + size_t(s[at + 2] << 8 | s[at + 3]);
  }
  return std::string::npos;
}

// For an SOS segment this is the first byte of the entropy-coded data, which is how the cases
// below find where to cut or overwrite the scan.
size_t SegmentEnd(const ByteBuffer& s, size_t at) { return at + 2 + size_t(s[at + 2] << 8 | s[at + 3]); }

// Takes out the first segment with this marker and leaves later ones in place. A failed ASSERT
// here ends this helper, not the test that called it.
void RemoveSegment(ByteBuffer& s, uint8_t marker) {
  const size_t at = FindSegment(s, marker);
  ASSERT_NE(at, std::string::npos);
  s.erase(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(SegmentEnd(s, at)));
}

// The new segment comes ahead of the fixture's own, so the decoder meets it before any other
// table.
void InsertAfterSoi(ByteBuffer& s, const ByteBuffer& segment) {
  s.insert(s.begin() + 2, segment.begin(), segment.end());
}

// Each damaged stream is refused for its own reason, or decodes as damaged data within the frame.
struct DamageCase {
  const char* what;
  const char* fixture;
  void (*damage)(ByteBuffer& stream);
  DecodeStatus expected;
};

// Offsets count from the marker's FF. In a frame header the precision is at 4, the lines at 5 and
// 6, the columns at 7 and 8, and the sampling bytes of the first two components at 11 and 14.
// Writing 0x44 at 11 asks for 4 x 4 = 16 blocks of one component, already over the ten an MCU may
// hold. In a DQT with 8-bit entries, offset 5 is the first step and 6 the second.
const DamageCase kDamageCases[] = {
    {"arithmetic coding (SOF9)", "gray8.baseline.dcmtk", [](ByteBuffer& s) { s[FindSegment(s, 0xC0) + 1] = 0xC9; },
     DecodeStatus::arithmeticCodingUnsupported},
    {"lossless process (SOF3)", "gray8.baseline.dcmtk", [](ByteBuffer& s) { s[FindSegment(s, 0xC0) + 1] = 0xC3; },
     DecodeStatus::unsupportedProcess},
    {"12-bit baseline frame", "gray8.baseline.dcmtk", [](ByteBuffer& s) { s[FindSegment(s, 0xC0) + 4] = 12; },
     DecodeStatus::precisionInvalid},
    {"no DQT", "gray8.baseline.dcmtk", [](ByteBuffer& s) { RemoveSegment(s, 0xDB); },
     DecodeStatus::quantizationTableMissing},
    {"a zero quantization step", "gray8.baseline.dcmtk", [](ByteBuffer& s) { s[FindSegment(s, 0xDB) + 6] = 0; },
     DecodeStatus::quantizationTableInvalid},
    {"a DQT holding no table", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       // A length of 2 covers just the length field itself, leaving no room for a table.
       InsertAfterSoi(s, {0xFF, 0xDB, 0, 2});
     },
     DecodeStatus::segmentTooShort},
    {"16-bit quantization entries in a baseline frame", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       // The length is 131: itself, one byte of precision and slot, and 64 entries of two bytes.
       // The high nibble of 0x10 declares 16-bit entries, the low one slot 0.
       ByteBuffer dqt{0xFF, 0xDB, 0, 2 + 1 + 128, 0x10};
       // Each step is 16, a valid value, so the entry width is the reason for the refusal and not
       // a zero step.
       for (int k = 0; k < 64; ++k) dqt.insert(dqt.end(), {0, 16});
       // Removal has to come before insertion: the search finds the first DQT, which would
       // otherwise be the new one.
       RemoveSegment(s, 0xDB);
       InsertAfterSoi(s, dqt);
     },
     DecodeStatus::quantizationTableInvalid},
    {"a DHT whose codes overflow their code space", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       // Three codes of length 1.
       InsertAfterSoi(s, {0xFF, 0xC4, 0, 2 + 17 + 3, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
     },
     DecodeStatus::badHuffmanTable},
    {"a scan naming an undefined table slot 2", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) { s[FindSegment(s, 0xDA) + 6] = 0x22; }, DecodeStatus::huffmanTableMissing},
    {"bits that match no Huffman code", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       // T.81 never assigns the all-ones code: stuffed FF bytes at the scan's start match nothing.
       const size_t data = SegmentEnd(s, FindSegment(s, 0xDA));
       // Four pairs give 32 one bits once the stuffed zeros are dropped, twice the longest Huffman
       // code of 16 bits, so the decoder cannot run out of ones before it has to give up.
       for (size_t k = 0; k < 4; ++k) s[data + 2 * k] = 0xFF, s[data + 2 * k + 1] = 0x00;
     },
     DecodeStatus::huffmanCodeInvalid},
    {"an interleaved MCU of more than ten blocks", "rgb8.ybr422.dcmtk",
     [](ByteBuffer& s) { s[FindSegment(s, 0xC0) + 11] = 0x44; }, DecodeStatus::samplingFactorsInvalid},
    {"a sampling factor of zero", "rgb8.ybr422.dcmtk", [](ByteBuffer& s) { s[FindSegment(s, 0xC0) + 14] = 0x10; },
     DecodeStatus::samplingFactorsInvalid},
    {"frame wider than the data set's", "gray8.baseline.dcmtk", [](ByteBuffer& s) { s[FindSegment(s, 0xC0) + 8]++; },
     DecodeStatus::geometryMismatch},
    {"frame of zero columns", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) { s[FindSegment(s, 0xC0) + 7] = s[FindSegment(s, 0xC0) + 8] = 0; },
     DecodeStatus::geometryMismatch},
    {"a scan of a component the frame lacks", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) { s[FindSegment(s, 0xDA) + 5] = 0x77; }, DecodeStatus::scanComponentsMismatch},
    {"EOI before the scan", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       s.insert(s.begin() + ptrdiff_t(FindSegment(s, 0xDA)), {0xFF, 0xD9});
     },
     DecodeStatus::endOfImageBeforeScan},
    {"a scan without a frame header", "gray8.baseline.dcmtk", [](ByteBuffer& s) { RemoveSegment(s, 0xC0); },
     DecodeStatus::missingFrameHeader},
    {"a progressive AC scan of two components", "rgb8.progressive.cjpeg",
     [](ByteBuffer& s) {
       // The first scan (DC of all three) made an AC scan: Ss 1.
       const size_t sos = FindSegment(s, 0xDA);
       // An SOS segment ends in Ss, Se and the successive-approximation byte, so three back from
       // its end is Ss however many components the scan names.
       s[SegmentEnd(s, sos) - 3] = 1;
     },
     DecodeStatus::spectralSelectionInvalid},
    {"the scan cut short", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) { s.resize(SegmentEnd(s, FindSegment(s, 0xDA)) + 40); }, DecodeStatus::ok},
    {"the scan cut in the middle of a block", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) { s.resize(SegmentEnd(s, FindSegment(s, 0xDA)) + 97); }, DecodeStatus::ok},
    {"the scan cut right after a stuffed FF 00", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       size_t k = SegmentEnd(s, FindSegment(s, 0xDA));
       while (k + 1 < s.size() && !(s[k] == 0xFF && s[k + 1] == 0x00)) ++k;
       // The search stops at the end of the stream when there is no stuffed pair; without this
       // check the resize could leave the stream uncut.
       ASSERT_LT(k + 1, s.size());
       s.resize(k + 2);
     },
     DecodeStatus::ok},
    {"the scan cut and ended by FF fill bytes", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       s.resize(SegmentEnd(s, FindSegment(s, 0xDA)) + 61);
       // FF bytes may precede a marker, so the decoder goes on looking for a marker code and
       // reaches the end of the stream without one.
       s.insert(s.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
     },
     DecodeStatus::ok},
    {"a restart marker among the stream's last eight bytes", "rgb8.restart_mcus.cjpeg",
     [](ByteBuffer& s) {
       // Cut six bytes after the second RST marker: whole-word fills stop short of it.
       size_t k = SegmentEnd(s, FindSegment(s, 0xDA));
       // Counts RST0 to RST7 alike and leaves k on the FF of the second. Stuffed FF 00 pairs fall
       // outside the range and are passed over.
       for (int seen = 0; k + 1 < s.size(); ++k)
         if (s[k] == 0xFF && s[k + 1] >= 0xD0 && s[k + 1] <= 0xD7 && ++seen == 2) break;
       // Makes sure the resize shortens the stream; growing it would append zeros. What is kept
       // after k is the two marker bytes and six of data.
       ASSERT_LT(k + 8, s.size());
       s.resize(k + 8);
     },
     DecodeStatus::ok},
    {"a segment length past the stream", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) { s.resize(FindSegment(s, 0xC4) + 10); }, DecodeStatus::segmentPastEnd},
};

TEST(JpegDct, RefusesDamagedStreamsForTheirOwnReason) {
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.what);
    Stream stream = LoadStream(c.fixture);
    ASSERT_FALSE(stream.bytes.empty());
    c.damage(stream.bytes);
    ByteBuffer out;
    EXPECT_EQ(Decode(stream.bytes, stream.geometry, out), c.expected);
    // For a cut scan the pixels that were lost have no agreed value, so just the size is checked:
    // a full frame as the data set describes it, even though the data ran out.
    if (c.expected == DecodeStatus::ok) {
      EXPECT_EQ(out.size(), size_t(stream.geometry.rows) * size_t(stream.geometry.columns) *
                                size_t(stream.geometry.samplesPerPixel) * size_t(stream.geometry.bitsAllocated / 8));
    }
  }
}

// Changes that leave the decoded frame exactly as it was.
struct HarmlessCase {
  const char* what;
  const char* fixture;
  void (*change)(ByteBuffer& stream);
};

const HarmlessCase kHarmlessCases[] = {
    {"garbage after EOI", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       s.insert(s.end(), {0x00, 0x00, 0xFF, 0x12, 7});
     }},
    {"fill bytes before markers", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       const size_t sos = FindSegment(s, 0xDA);
       // The three bytes go directly before the SOS marker's own FF, making a run of four. T.81
       // allows any number of FF fill bytes ahead of a marker.
       s.insert(s.begin() + ptrdiff_t(sos), {0xFF, 0xFF, 0xFF});
     }},
    {"no DHT, the K.3 tables implied", "gray8.baseline_k3.dcmtk", [](ByteBuffer& s) { RemoveSegment(s, 0xC4); }},
    {"restart markers numbered out of sequence", "rgb8.restart_mcus.cjpeg",
     [](ByteBuffer& s) {
       // 0xD0 is a multiple of 8, so the remainder is the old number plus three: RST0 becomes RST3
       // and RST6 becomes RST1. Every marker is thus three ahead of the one due and must be taken
       // as that one, unlike a marker one ahead, which the missing-marker test below shows leaving
       // an interval empty.
       for (size_t k = SegmentEnd(s, FindSegment(s, 0xDA)); k + 1 < s.size(); ++k)
         if (s[k] == 0xFF && s[k + 1] >= 0xD0 && s[k + 1] <= 0xD7) s[k + 1] = uint8_t(0xD0 + (s[k + 1] + 3) % 8);
     }},
    {"lines given by DNL after the scan", "gray8.baseline.dcmtk",
     [](ByteBuffer& s) {
       const size_t sof = FindSegment(s, 0xC0);
       // The line count has to be saved before it is zeroed; a count of zero tells the decoder
       // that a DNL segment will supply it.
       const uint8_t high = s[sof + 5], low = s[sof + 6];
       s[sof + 5] = s[sof + 6] = 0;
       // Goes in before the last two bytes, so the stream must end exactly on its EOI, with no
       // padding after it.
       s.insert(s.end() - 2, {0xFF, 0xDC, 0, 4, high, low});
     }},
};

TEST(JpegDct, DecodesHarmlessVariantsToTheSameFrame) {
  for (const HarmlessCase& c : kHarmlessCases) {
    SCOPED_TRACE(c.what);
    Stream stream = LoadStream(c.fixture);
    ASSERT_FALSE(stream.bytes.empty());
    ByteBuffer expected, out;
    // The reference is decoded from the same stream before the edit, so the comparison needs no
    // stored pixels.
    ASSERT_EQ(Decode(stream.bytes, stream.geometry, expected), DecodeStatus::ok);
    c.change(stream.bytes);
    ASSERT_EQ(Decode(stream.bytes, stream.geometry, out), DecodeStatus::ok);
    EXPECT_EQ(out, expected);
  }
}

TEST(JpegDct, MissingRestartMarkersDecodeTheRestOfTheFrame) {
  Stream stream = LoadStream("rgb8.restart_mcus.cjpeg");
  ByteBuffer expected, out;
  ASSERT_EQ(Decode(stream.bytes, stream.geometry, expected), DecodeStatus::ok);
  // The second RST marker taken out: the interval after it meets RST2 where RST1 was due and decodes
  // as empty (the IJG library's resynchronisation); every later interval meets its own marker.
  ByteBuffer& s = stream.bytes;
  int seen = 0;
  for (size_t k = SegmentEnd(s, FindSegment(s, 0xDA)); k + 1 < s.size(); ++k) {
    if (s[k] == 0xFF && s[k + 1] >= 0xD0 && s[k + 1] <= 0xD7 && ++seen == 2) {
      s.erase(s.begin() + ptrdiff_t(k), s.begin() + ptrdiff_t(k + 2));
      break;
    }
  }
  // Confirms that a marker really was removed; the checks below would mean nothing on an unchanged
  // stream.
  ASSERT_EQ(seen, 2);
  ASSERT_EQ(Decode(s, stream.geometry, out), DecodeStatus::ok);
  ASSERT_EQ(out.size(), expected.size());
  // The emptied interval must show in the pixels, which proves the removal reached the decoder.
  EXPECT_NE(out, expected);
  // The last rows come from intervals after the damage and are whole again.
  const size_t rows = size_t(stream.geometry.columns) * 3 * 8;
  // Compares the last eight rows at three bytes per pixel. Had the decoder stayed one interval
  // behind after the gap, these rows would hold shifted data.
  EXPECT_TRUE(std::equal(out.end() - ptrdiff_t(rows), out.end(), expected.end() - ptrdiff_t(rows)));
}

// What the stream's markers say its three components are.
TEST(JpegDct, ReportsTheColourTheStreamsMarkersDeclare) {
  // JFIF implies YCbCr for three components, and an Adobe segment with transform 0 says that no
  // colour transform was applied. With neither marker the decoder must say unknown rather than
  // guess, and the caller has to settle the colour by other means.
  const struct {
    const char* fixture;
    StreamColour colour;
  } cases[] = {
      {"rgb8.ybr422.dcmtk", StreamColour::ycbcr},    // JFIF
      {"rgb8.rgb.cjpeg", StreamColour::rgb},         // Adobe, transform 0
      {"rgb8.ybr411.cjpeg", StreamColour::unknown},  // img2dcm leaves the JFIF segment out
      {"gray8.baseline.dcmtk", StreamColour::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    Stream stream = LoadStream(c.fixture);
    ByteBuffer out;
    StreamColour colour = StreamColour::unknown;
    ASSERT_EQ(Decode(stream.bytes, stream.geometry, out, &colour), DecodeStatus::ok);
    EXPECT_EQ(colour, c.colour);
  }
}

TEST(JpegDct, RetiredDctSyntaxesTakeTheDecoderAndUnknownOnesDoNot) {
  EXPECT_EQ(DescribeTransferSyntax("1.2.840.10008.1.2.4.50").decoder, PixelDecoder::jpegDct);
  EXPECT_EQ(DescribeTransferSyntax("1.2.840.10008.1.2.4.51").decoder, PixelDecoder::jpegDct);
  EXPECT_EQ(DescribeTransferSyntax("1.2.840.10008.1.2.4.55").decoder, PixelDecoder::jpegDct);
  EXPECT_EQ(DescribeTransferSyntax("1.2.840.10008.1.2.4.63").decoder, PixelDecoder::jpegDct);
  EXPECT_EQ(DescribeTransferSyntax("1.2.840.10008.1.2.4.58").decoder, PixelDecoder::none);
  // The lookup is exact: one trailing space makes the UID unknown, so a padded value has to be
  // trimmed before it gets here.
  EXPECT_EQ(DescribeTransferSyntax("1.2.840.10008.1.2.4.55 ").decoder, PixelDecoder::none);
}

// The stream is a bare SOI and EOI, which would be refused for lacking a scan if it were read
// first; the statuses expected here show that the geometry is judged before that. 65535 x 65535
// pixels of three 16-bit samples come to about 25.8 GB.
TEST(JpegDct, RefusesAFrameOverTheBudgetBeforeReadingIt) {
  const ByteBuffer stream{0xFF, 0xD8, 0xFF, 0xD9};
  ByteBuffer out;
  EXPECT_EQ(Decode(stream, {65535, 65535, 3, 16}, out), DecodeStatus::overBudget);
  EXPECT_EQ(Decode(stream, {8, 8, 1, 24}, out), DecodeStatus::geometryInvalid);
}

}  // namespace
