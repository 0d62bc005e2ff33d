#pragma once
// What every decoder of encapsulated pixel data shares: the geometry it must deliver and the status
// it answers with. A status names the first reason a stream was refused; producers map anything but
// `ok` to their one failure code, tests assert the reason itself.
#include <cstdint>
#include <string_view>

#include "codecs/common/stream_colour.h"

// The frame a decoder must deliver, taken by the caller from its image description. Samples are
// bitsAllocated / 8 bytes wide, least significant byte first, pixels interleaved by component.
struct FrameGeometry {
  int32_t rows;
  int32_t columns;
  int32_t samplesPerPixel;
  int32_t bitsAllocated;
};

// The samples as the stream itself declares them, where its format says: JPEG 2000's SIZ gives the
// first component's precision and signedness (a precision of 0 where the stream does not say), a
// DCT stream's JFIF and Adobe markers its colour. The caller weighs them against the data set's Bits
// Stored, Pixel Representation and Photometric Interpretation.
struct StreamSamples {
  int32_t precision = 0;
  bool isSigned = false;
  StreamColour colour = StreamColour::unknown;
};

// One enumeration for every codec so that the dispatch can hand any decoder's reason on. Each codec
// adds its own reasons in its own block; the shared ones come first.
enum class DecodeStatus : uint8_t {
  ok,
  // Shared by every codec.
  unsupportedTransferSyntax,  // no decoder of ours takes the file's transfer syntax
  geometryInvalid,            // rows, columns, samples or bits allocated out of the decoder's range
  overBudget,                 // the decoded frame would pass the decode budget
  fragmentOutsideFile,        // a fragment of the frame reaches past the file's bytes
  fileReadFailed,             // the file could not be read again, or changed since the open
  truncated,                  // the stream ends before the data it announces
  geometryMismatch,           // the stream's size, components or precision differ from the description's
  unsupportedCoding,          // a valid stream that uses a coding option this decoder does not take
  damagedData,                // entropy-coded data that cannot be decoded
  // RLE Lossless (PS3.5 Annex G).
  rleSegmentCountMismatch,  // the header's segment count is not samples per pixel x bytes per sample
  rleTooManySegments,       // more segments than the header's fifteen offsets
  rleSegmentOffsetInvalid,  // a segment offset past the stream, or before the one ahead of it
  // The JPEG family's marker segments (ITU-T T.81 B.1, ISO/IEC 14495-1 C.1).
  missingSoi,              // the stream does not start with SOI
  segmentPastEnd,          // a marker segment's length reaches past the stream
  segmentTooShort,         // a marker segment ends before the fields it must hold
  segmentLengthMismatch,   // a marker segment longer than the fields its standard fixes
  endOfImageBeforeScan,    // EOI comes before the scan (or before the frame's last scan)
  missingFrameHeader,      // a scan without a frame header before it
  precisionInvalid,        // a frame's sample precision outside 2 to 16
  componentCountInvalid,   // a frame of no or more than four components
  scanComponentsMismatch,  // a scan's components do not fit the frame's
  // Lossless JPEG (ITU-T T.81 process 14).
  unsupportedProcess,             // a start of frame other than SOF3
  badHuffmanTable,                // a DHT table whose code counts add up to more than 256 values
  huffmanTableIdentifierInvalid,  // a DHT table identifier above 3
  huffmanTableMissing,            // a scan component's table selector names no defined DC table
  badPredictor,                   // a selection value above 7
  huffmanCodeInvalid,             // entropy-coded bits that match no code of up to 16 bits
  differenceCategoryInvalid,      // a Huffman value above 16, no difference category
  // JPEG-LS (ISO/IEC 14495-1).
  interleaveInvalid,        // an interleave mode above 2
  codingParametersInvalid,  // NEAR and MAXVAL that cannot be coded (NEAR above MAXVAL / 2)
  // JPEG DCT processes (ITU-T T.81 processes 1, 2, 4 and 10 to 12).
  arithmeticCodingUnsupported,  // SOF9 to SOF15: arithmetic-coded frames, which this decoder does not take
  samplingFactorsInvalid,       // a sampling factor outside 1 to 4, or an interleaved MCU of more than ten blocks
  quantizationTableInvalid,     // a DQT identifier above 3, a zero entry, or 16-bit entries in a baseline frame
  quantizationTableMissing,     // a scan component whose Tq names no table defined before its first scan
  spectralSelectionInvalid,     // Ss, Se, Ah or Al outside what the frame's process allows
  // JPEG 2000 (ISO/IEC 15444-1).
  missingSoc,                 // no SOC marker followed by SIZ
  badSiz,                     // SIZ too short, or its image, tile or component values impossible (A.5.1)
  badCod,                     // COD or COC too short, or its levels, code-block or precinct sizes out of range
  badQcd,                     // QCD or QCC with no entries, an undefined style, or too few for the bands
  badComponentIndex,          // COC or QCC names a component SIZ does not have
  unsupportedMarker,          // POC, PPM or PPT: progression order changes and packed packet headers
  unsupportedCodeBlockStyle,  // HT and MQ code-blocks mixed in a tile-component (ISO/IEC 15444-15)
  missingCod,                 // the main header ends without COD
  missingQcd,                 // the main header ends without QCD
  eocInMainHeader,            // EOC before the first tile-part
  badTileGrid,                // the tile grid leaves the image area without tiles, or has more than 65535
  badTileIndex,               // SOT names a tile beyond the grid
  badPacketHeader,            // a packet header with Lblock past 40 or 64 zero bit-planes or more (B.10)
};

// The enumerator's name, for test messages and diagnostics.
std::string_view DecodeStatusName(DecodeStatus status);
