#pragma once
// Encapsulated pixel data as frames: which fragments make up each frame (PS3.5 A.4).
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"

// One frame of encapsulated pixel data: its fragments in file order. The Basic Offset Table is
// never part of a frame.
using FrameSpans = std::vector<FragmentSpan>;

// The frames of `pixelData`, declared to hold `numberOfFrames` (fewer than 1 counts as 1); none
// when it is native or holds no fragment after the Basic Offset Table.
std::vector<FrameSpans> SplitEncapsulatedFrames(const DicomFile& file, const DicomElement& pixelData,
                                                int32_t numberOfFrames);
