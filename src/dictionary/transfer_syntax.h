#pragma once
// The transfer syntaxes (PS3.5 Section 10 and Annex A, PS3.6 Table A-1): how the data set is encoded,
// whether it is deflated, how encapsulated pixel data is decoded here, and what a frame's stream is
// called when listed. The loader, the codec dispatch and the entry list read only this table.
#include <cstdint>
#include <string_view>

// How the data set after the meta group is encoded (PS3.5 7.1, 7.3).
enum class DataSetEncoding : uint8_t { implicitVrLittleEndian, explicitVrLittleEndian, explicitVrBigEndian };

// Which of our own decoders takes the frames of encapsulated pixel data.
enum class PixelDecoder : uint8_t {
  none,          // native pixel data, or a process we do not decode
  rle,           // PS3.5 Annex G
  losslessJpeg,  // ITU-T T.81 process 14
  jpegLs,        // ISO/IEC 14495-1, lossless and near-lossless
  jpeg2000,      // ISO/IEC 15444-1 (HTJ2K, 15444-15, is refused: our decoder takes no HT code-blocks)
  jpegDct,       // ITU-T T.81 DCT processes with Huffman coding, sequential and progressive
};

// Which of the platform imaging component's decoders may take a frame's stream when ours does not.
enum class PlatformDecoder : uint8_t {
  none,
  jpeg2000,  // a JPEG 2000 codestream (Part 1, Part 2 or High-Throughput)
};

struct TransferSyntax {
  std::string_view uid;
  DataSetEncoding encoding = DataSetEncoding::explicitVrLittleEndian;
  bool deflated = false;      // the data set is a raw deflate stream (RFC 1951)
  bool encapsulated = false;  // pixel data in fragments (PS3.5 A.4)
  PixelDecoder decoder = PixelDecoder::none;
  PlatformDecoder platform = PlatformDecoder::none;
  std::u16string_view extension = u".bin";  // of a listed frame or video stream
  bool video = false;                       // the fragments are one video stream, not frames
};

// The row whose UID equals `uid` whole and exactly; nullptr for a UID not in the table.
const TransferSyntax* FindTransferSyntax(std::string_view uid);

// The row of `uid`; for a retired T.81 DCT syntax (1.2.840.10008.1.2.4.52 to .56 and .59 to .64), a
// row without a name whose frames our DCT decoder tries (it refuses the arithmetic-coded and
// hierarchical processes by the stream's own frame header); for another UID not in the table, the row of the family its
// UID begins with (a JPEG process, JPEG 2000, High-Throughput JPEG 2000, MPEG-4 or HEVC syntax newer or older than this
// table: encapsulated, decoded by none of ours), else explicit VR little endian and nothing more.
const TransferSyntax& DescribeTransferSyntax(std::string_view uid);

// The PS3.6 name of a syntax in the table (from the UID names, never a copy of them).
std::string_view TransferSyntaxName(const TransferSyntax& syntax);
