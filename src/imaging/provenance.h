#pragma once
// The provenance tag every exported picture carries: which DICOM file and which frame it came from.
// A tEXt chunk right after IHDR in a PNG, a COM segment right after SOI in a JPEG.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "imaging/encode_image.h"

// "QUORLTH1", a separator (NUL for PNG, the tEXt keyword terminator; "|" for JPEG), the path of the
// DICOM file as UTF-8, "|", the frame number in decimal.
std::string ProvenanceText(ImageFormat format, std::u16string_view archivePath, int32_t frame);

// The number of bytes InsertProvenance adds to an image of that format that it recognises.
uint64_t ProvenanceSize(ImageFormat format, std::u16string_view archivePath, int32_t frame);

// The COM segment InsertProvenance puts after a JPEG's SOI (empty when the text does not fit one
// segment), for a stream copied out in pieces.
ByteBuffer JpegProvenanceSegment(std::u16string_view archivePath, int32_t frame);

// Inserts the tag in place. Data that does not look like the format (a PNG without IHDR first, a
// stream without SOI) and a JPEG text too long for one segment are left unchanged.
void InsertProvenance(ByteBuffer& image, ImageFormat format, std::u16string_view archivePath, int32_t frame);

// The PNG chunk CRC (ISO 3309, ITU-T V.42): reflected polynomial EDB88320, preset and final complement.
uint32_t PngCrc32(const uint8_t* data, size_t size);
