// The transfer-syntax table: each known UID's row, whole-UID matching, and the families that
// describe UIDs the table does not name.
#include "dictionary/transfer_syntax.h"

#include <gtest/gtest.h>

#include <string>

#include "dictionary/uid_names.h"

namespace {

using enum DataSetEncoding;

struct SyntaxCase {
  std::string_view uid;
  bool known;
  DataSetEncoding encoding;
  bool deflated;
  bool encapsulated;
  PixelDecoder decoder;
  PlatformDecoder platform;
  std::u16string_view extension;
  bool video;
};

constexpr PixelDecoder kNo = PixelDecoder::none;
constexpr PlatformDecoder kNoPlatform = PlatformDecoder::none;

constexpr SyntaxCase kCases[] = {
    {"1.2.840.10008.1.2", true, implicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.1", true, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.1.99", true, explicitVrLittleEndian, true, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.2", true, explicitVrBigEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.4.50", true, explicitVrLittleEndian, false, true, PixelDecoder::jpegDct, kNoPlatform, u".jpg",
     false},
    {"1.2.840.10008.1.2.4.51", true, explicitVrLittleEndian, false, true, PixelDecoder::jpegDct, kNoPlatform, u".jpg",
     false},
    {"1.2.840.10008.1.2.4.57", true, explicitVrLittleEndian, false, true, PixelDecoder::losslessJpeg, kNoPlatform,
     u".ljpg", false},
    {"1.2.840.10008.1.2.4.70", true, explicitVrLittleEndian, false, true, PixelDecoder::losslessJpeg, kNoPlatform,
     u".ljpg", false},
    {"1.2.840.10008.1.2.4.80", true, explicitVrLittleEndian, false, true, PixelDecoder::jpegLs, kNoPlatform, u".jls",
     false},
    {"1.2.840.10008.1.2.4.81", true, explicitVrLittleEndian, false, true, PixelDecoder::jpegLs, kNoPlatform, u".jls",
     false},
    {"1.2.840.10008.1.2.4.90", true, explicitVrLittleEndian, false, true, PixelDecoder::jpeg2000,
     PlatformDecoder::jpeg2000, u".j2k", false},
    {"1.2.840.10008.1.2.4.91", true, explicitVrLittleEndian, false, true, PixelDecoder::jpeg2000,
     PlatformDecoder::jpeg2000, u".j2k", false},
    {"1.2.840.10008.1.2.4.92", true, explicitVrLittleEndian, false, true, kNo, PlatformDecoder::jpeg2000, u".j2k",
     false},
    {"1.2.840.10008.1.2.4.93", true, explicitVrLittleEndian, false, true, kNo, PlatformDecoder::jpeg2000, u".j2k",
     false},
    {"1.2.840.10008.1.2.4.100", true, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".mpg", true},
    {"1.2.840.10008.1.2.4.101", true, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".mpg", true},
    {"1.2.840.10008.1.2.4.102", true, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".mp4", true},
    {"1.2.840.10008.1.2.4.103", true, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".mp4", true},
    // High-Throughput JPEG 2000: HT code-blocks, decoded by our JPEG 2000 decoder.
    {"1.2.840.10008.1.2.4.201", true, explicitVrLittleEndian, false, true, PixelDecoder::jpeg2000,
     PlatformDecoder::jpeg2000, u".j2k", false},
    {"1.2.840.10008.1.2.4.202", true, explicitVrLittleEndian, false, true, PixelDecoder::jpeg2000,
     PlatformDecoder::jpeg2000, u".j2k", false},
    {"1.2.840.10008.1.2.4.203", true, explicitVrLittleEndian, false, true, PixelDecoder::jpeg2000,
     PlatformDecoder::jpeg2000, u".j2k", false},
    {"1.2.840.10008.1.2.5", true, explicitVrLittleEndian, false, true, PixelDecoder::rle, kNoPlatform, u".rle", false},
    // Not in the table, but of a family: encapsulated, and decoded by none of ours.
    // Retired DCT syntaxes: unnamed rows that our DCT decoder takes; retired lossless ones are family only.
    {"1.2.840.10008.1.2.4.52", false, explicitVrLittleEndian, false, true, PixelDecoder::jpegDct, kNoPlatform, u".ljpg",
     false},
    {"1.2.840.10008.1.2.4.64", false, explicitVrLittleEndian, false, true, PixelDecoder::jpegDct, kNoPlatform, u".ljpg",
     false},
    {"1.2.840.10008.1.2.4.58", false, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".ljpg", false},
    {"1.2.840.10008.1.2.4.5", false, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".ljpg", false},
    {"1.2.840.10008.1.2.4.57 ", false, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".ljpg", false},
    {"1.2.840.10008.1.2.4.94", false, explicitVrLittleEndian, false, true, kNo, PlatformDecoder::jpeg2000, u".j2k",
     false},
    {"1.2.840.10008.1.2.4.204", false, explicitVrLittleEndian, false, true, kNo, PlatformDecoder::jpeg2000, u".j2k",
     false},
    {"1.2.840.10008.1.2.4.107", false, explicitVrLittleEndian, false, true, kNo, kNoPlatform, u".mp4", true},
    // Of no family: explicit VR little endian, nothing encapsulated to decode.
    {"1.2.840.10008.1.2.4.110", false, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.4.7", false, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.4.2", false, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.1.9", false, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2 ", false, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"1.2.840.10008.1.2.2.1", false, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
    {"", false, explicitVrLittleEndian, false, false, kNo, kNoPlatform, u".bin", false},
};

TEST(TransferSyntaxTable, DescribesEachUidByItsWholeRowOrItsFamily) {
  for (const SyntaxCase& c : kCases) {
    SCOPED_TRACE(std::string(c.uid));
    const TransferSyntax* found = FindTransferSyntax(c.uid);
    EXPECT_EQ(found != nullptr, c.known);
    const TransferSyntax& syntax = DescribeTransferSyntax(c.uid);
    if (found) {
      EXPECT_EQ(&syntax, found);
    }
    EXPECT_EQ(syntax.encoding, c.encoding);
    EXPECT_EQ(syntax.deflated, c.deflated);
    EXPECT_EQ(syntax.encapsulated, c.encapsulated);
    EXPECT_EQ(syntax.decoder, c.decoder);
    EXPECT_EQ(syntax.platform, c.platform);
    EXPECT_TRUE(syntax.extension == c.extension);
    EXPECT_EQ(syntax.video, c.video);
  }
}

TEST(TransferSyntaxTable, NamesAreTheUidTablesOwn) {
  for (const SyntaxCase& c : kCases) {
    if (!c.known) continue;
    const TransferSyntax* syntax = FindTransferSyntax(c.uid);
    ASSERT_NE(syntax, nullptr) << c.uid;
    EXPECT_FALSE(TransferSyntaxName(*syntax).empty()) << c.uid;
    EXPECT_EQ(TransferSyntaxName(*syntax).data(), UidName(c.uid).data()) << c.uid;
  }
  EXPECT_EQ(TransferSyntaxName(*FindTransferSyntax("1.2.840.10008.1.2.4.201")), "High-Throughput JPEG 2000 Lossless");
}

}  // namespace
