#include "dictionary/transfer_syntax.h"

#include "dictionary/uid_names.h"
#include "dictionary/uid_table.h"

namespace {

using enum DataSetEncoding;

constexpr TransferSyntax Native(std::string_view uid, DataSetEncoding encoding, bool deflated = false) {
  return {.uid = uid, .encoding = encoding, .deflated = deflated};
}

constexpr TransferSyntax Encapsulated(std::string_view uid, PixelDecoder decoder, PlatformDecoder platform,
                                      std::u16string_view extension, bool video = false) {
  return {.uid = uid,
          .encapsulated = true,
          .decoder = decoder,
          .platform = platform,
          .extension = extension,
          .video = video};
}

// PS3.6 Table A-1, the syntaxes whose names the listings show. Encapsulated syntaxes encode the data
// set in explicit VR little endian (PS3.5 A.4). A stream is listed as ".jpg" only for the processes
// every JPEG reader takes (Baseline and Extended); the other T.81 processes are ".ljpg".
constexpr TransferSyntax kTransferSyntaxes[] = {
    Native("1.2.840.10008.1.2", implicitVrLittleEndian),
    Native("1.2.840.10008.1.2.1", explicitVrLittleEndian),
    Native("1.2.840.10008.1.2.1.99", explicitVrLittleEndian, true),
    Native("1.2.840.10008.1.2.2", explicitVrBigEndian),
    Encapsulated("1.2.840.10008.1.2.4.50", PixelDecoder::jpegDct, PlatformDecoder::none, u".jpg"),
    Encapsulated("1.2.840.10008.1.2.4.51", PixelDecoder::jpegDct, PlatformDecoder::none, u".jpg"),
    Encapsulated("1.2.840.10008.1.2.4.57", PixelDecoder::losslessJpeg, PlatformDecoder::none, u".ljpg"),
    Encapsulated("1.2.840.10008.1.2.4.70", PixelDecoder::losslessJpeg, PlatformDecoder::none, u".ljpg"),
    Encapsulated("1.2.840.10008.1.2.4.80", PixelDecoder::jpegLs, PlatformDecoder::none, u".jls"),
    Encapsulated("1.2.840.10008.1.2.4.81", PixelDecoder::jpegLs, PlatformDecoder::none, u".jls"),
    Encapsulated("1.2.840.10008.1.2.4.90", PixelDecoder::jpeg2000, PlatformDecoder::jpeg2000, u".j2k"),
    Encapsulated("1.2.840.10008.1.2.4.91", PixelDecoder::jpeg2000, PlatformDecoder::jpeg2000, u".j2k"),
    // ISO/IEC 15444-2 extensions, which our decoder does not take.
    Encapsulated("1.2.840.10008.1.2.4.92", PixelDecoder::none, PlatformDecoder::jpeg2000, u".j2k"),
    Encapsulated("1.2.840.10008.1.2.4.93", PixelDecoder::none, PlatformDecoder::jpeg2000, u".j2k"),
    Encapsulated("1.2.840.10008.1.2.4.100", PixelDecoder::none, PlatformDecoder::none, u".mpg", true),
    Encapsulated("1.2.840.10008.1.2.4.101", PixelDecoder::none, PlatformDecoder::none, u".mpg", true),
    Encapsulated("1.2.840.10008.1.2.4.102", PixelDecoder::none, PlatformDecoder::none, u".mp4", true),
    Encapsulated("1.2.840.10008.1.2.4.103", PixelDecoder::none, PlatformDecoder::none, u".mp4", true),
    // ISO/IEC 15444-15: HT code-blocks in a 15444-1 codestream, decoded by the same decoder.
    Encapsulated("1.2.840.10008.1.2.4.201", PixelDecoder::jpeg2000, PlatformDecoder::jpeg2000, u".j2k"),
    Encapsulated("1.2.840.10008.1.2.4.202", PixelDecoder::jpeg2000, PlatformDecoder::jpeg2000, u".j2k"),
    Encapsulated("1.2.840.10008.1.2.4.203", PixelDecoder::jpeg2000, PlatformDecoder::jpeg2000, u".j2k"),
    Encapsulated("1.2.840.10008.1.2.5", PixelDecoder::rle, PlatformDecoder::none, u".rle"),
};

// PS3.6 Table A-1's retired T.81 syntaxes of DCT processes. The UID names no process's coding for
// sure (writers label progressive or extended Huffman streams with them as well): the stream's
// frame header decides, and the decoder refuses the arithmetic-coded and hierarchical ones.
constexpr std::string_view kRetiredDctUids[] = {
    "1.2.840.10008.1.2.4.52", "1.2.840.10008.1.2.4.53", "1.2.840.10008.1.2.4.54", "1.2.840.10008.1.2.4.55",
    "1.2.840.10008.1.2.4.56", "1.2.840.10008.1.2.4.59", "1.2.840.10008.1.2.4.60", "1.2.840.10008.1.2.4.61",
    "1.2.840.10008.1.2.4.62", "1.2.840.10008.1.2.4.63", "1.2.840.10008.1.2.4.64",
};
constexpr TransferSyntax kRetiredDct = Encapsulated({}, PixelDecoder::jpegDct, PlatformDecoder::none, u".ljpg");

// Families of UIDs PS3.6 assigns by number, for syntaxes this table does not name, in search order:
// the T.81 processes (including the retired ones, 1.2.840.10008.1.2.4.52 to .66), JPEG 2000 (JPIP
// included), High-Throughput JPEG 2000, and MPEG-4 and HEVC. The prefixes do not overlap.
struct Family {
  std::string_view prefix;
  TransferSyntax syntax;
};
constexpr Family kFamilies[] = {
    {"1.2.840.10008.1.2.4.5", Encapsulated({}, PixelDecoder::none, PlatformDecoder::none, u".ljpg")},
    {"1.2.840.10008.1.2.4.9", Encapsulated({}, PixelDecoder::none, PlatformDecoder::jpeg2000, u".j2k")},
    {"1.2.840.10008.1.2.4.20", Encapsulated({}, PixelDecoder::none, PlatformDecoder::jpeg2000, u".j2k")},
    {"1.2.840.10008.1.2.4.10", Encapsulated({}, PixelDecoder::none, PlatformDecoder::none, u".mp4", true)},
};

// Any other UID: a syntax this reader does not know, whose data set is read as explicit VR little
// endian, the encoding of every encapsulated syntax (PS3.5 A.4).
constexpr TransferSyntax kUnknown{};

constexpr bool NamedInUidTable(std::string_view uid) {
  for (const UidRow& row : kUidNames)
    if (row.uid == uid) return true;
  return false;
}

constexpr bool EveryRowNamed() {
  for (const TransferSyntax& syntax : kTransferSyntaxes)
    if (!NamedInUidTable(syntax.uid)) return false;
  return true;
}
static_assert(EveryRowNamed(), "every transfer syntax row needs its name in the UID table");

}  // namespace

const TransferSyntax* FindTransferSyntax(std::string_view uid) {
  // Whole-string equality: "1.2.840.10008.1.2.1" must never match the deflated syntax's prefix.
  for (const TransferSyntax& syntax : kTransferSyntaxes)
    if (syntax.uid == uid) return &syntax;
  return nullptr;
}

const TransferSyntax& DescribeTransferSyntax(std::string_view uid) {
  if (const TransferSyntax* syntax = FindTransferSyntax(uid)) return *syntax;
  for (std::string_view retired : kRetiredDctUids)
    if (uid == retired) return kRetiredDct;
  for (const Family& family : kFamilies)
    if (uid.substr(0, family.prefix.size()) == family.prefix) return family.syntax;
  return kUnknown;
}

std::string_view TransferSyntaxName(const TransferSyntax& syntax) { return UidName(syntax.uid); }
