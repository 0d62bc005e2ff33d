#pragma once
// What every decoder of encapsulated pixel data shares: the geometry it must deliver and the status
// it answers with. A status names the first reason a stream was refused; producers map anything but
// `ok` to their one failure code, tests assert the reason itself.
#include <cstdint>
#include <string_view>

// The frame a decoder must deliver, taken by the caller from its image description. Samples are
// bitsAllocated / 8 bytes wide, least significant byte first, pixels interleaved by component.
struct FrameGeometry {
  int32_t rows;
  int32_t columns;
  int32_t samplesPerPixel;
  int32_t bitsAllocated;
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
  // The JPEG family's marker segments (ITU-T T.81 B.1, ISO/IEC 14495-1 C.1).
  // Lossless JPEG (ITU-T T.81 process 14).
  // JPEG-LS (ISO/IEC 14495-1).
  // JPEG 2000 (ISO/IEC 15444-1).
  missingSoc,                 // no SOC marker followed by SIZ
  badSiz,                     // SIZ too short, or its image, tile or component values impossible (A.5.1)
  badCod,                     // COD or COC too short, or its levels, code-block or precinct sizes out of range
  badQcd,                     // QCD or QCC with no entries, an undefined style, or too few for the bands
  badComponentIndex,          // COC or QCC names a component SIZ does not have
  unsupportedMarker,          // POC, PPM or PPT: progression order changes and packed packet headers
  unsupportedCodeBlockStyle,  // HT code-blocks (ISO/IEC 15444-15)
  missingCod,                 // the main header ends without COD
  missingQcd,                 // the main header ends without QCD
  eocInMainHeader,            // EOC before the first tile-part
  badTileGrid,                // the tile grid leaves the image area without tiles, or has more than 65535
  badTileIndex,               // SOT names a tile beyond the grid
  badPacketHeader,            // a packet header with Lblock past 40 or 64 zero bit-planes or more (B.10)
};

// The enumerator's name, for test messages and diagnostics.
std::string_view DecodeStatusName(DecodeStatus status);
