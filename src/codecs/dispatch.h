#pragma once
// Decoding of one compressed frame of encapsulated pixel data: which transfer syntaxes are
// decoded here, and the gathering of a frame's fragments into one stream for its decoder.
#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"
#include "codecs/common/decode_status.h"
#include "codecs/common/stream_colour.h"
#include "dicom/dicom_file.h"

// True when the transfer-syntax table gives one of our decoders for the file's transfer syntax:
// RLE Lossless, lossless JPEG (process 14, either selection value), JPEG-LS, JPEG 2000 (lossless
// only or not), or the DCT processes of JPEG Baseline, Extended and the retired DCT syntaxes. Another
// UID not in the table, whatever it begins with, has none.
bool IsDecodableTransferSyntax(const DicomFile& file);

// Concatenates the frame's fragments and decodes them with the decoder of the file's transfer
// syntax into `out` (empty on entry). overBudget for a frame past the decode budget,
// fragmentOutsideFile when a fragment reaches past the file's bytes, fileReadFailed when they cannot
// be read again, else the decoder's status; on anything but `ok`, `out` is to be discarded.
// `declared`, when given, receives what the stream says of its samples (see StreamSamples): a
// JPEG 2000 codestream's precision and signedness, what a DCT stream's markers say its components are.
DecodeStatus DecodeCompressedFrame(const DicomFile& file, const FrameGeometry& geometry,
                                   const std::vector<FragmentSpan>& frame, ByteBuffer& out,
                                   StreamSamples* declared = nullptr);
