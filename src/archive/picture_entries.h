#pragma once
// Rendered pictures in the listing: the PNG and JPEG pair of one picture, and the icon and overlay
// pictures.
#include <cstdint>
#include <string>

#include "archive/archive_handle.h"

// A rendered picture as two entries, base name + ".png" then + ".jpg", each with an estimated size
// (the inner image's estimated size plus the provenance tag) and its own copy of `inner`.
void AddImageEntryPair(ArchiveHandle& handle, const std::u16string& baseName, uint64_t estimatedSize,
                       const EntryProducer& inner, int32_t provenanceIndex);

// Images\Icon_01, Images\Icon_02, ...: one picture pair per renderable item of the Icon Image Sequence.
void AddIconPictureEntries(ArchiveHandle& handle);

// Images\Overlay_gggg for a single-frame overlay; Images\Overlay_gggg_Frame_nnnn, from 0001, for each
// frame of a multi-frame one.
void AddOverlayPictureEntries(ArchiveHandle& handle);

// The base name (without extension) of overlay frame `frame` (from 0) of `frameCount`.
std::u16string OverlayEntryName(uint16_t group, int32_t frame, int32_t frameCount);
