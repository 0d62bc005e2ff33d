#pragma once
// Overlay planes of the repeating groups 6000-601E (PS3.3 C.9.2) as black-and-white 8-bit bitmaps.
#include <cstdint>

#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"

// True when group `group`'s OverlayData holds rows x columns bits; gives the plane's size.
bool OverlayPresent(const DicomFile& file, uint16_t group, int32_t& columns, int32_t& rows);

// Byte count of the bitmap of a columns x rows overlay.
uint64_t OverlayImageSize(int32_t columns, int32_t rows);

// Renders the plane: a set bit is 255, a clear bit 0.
bool RenderOverlay(const DicomFile& file, uint16_t group, ByteBuffer& out, int32_t& columns, int32_t& rows);
