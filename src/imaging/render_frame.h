#pragma once
// One frame of pixel data to a bitmap file in memory: 8-bit gray (rescale, window or value range,
// MONOCHROME1 inversion) or 24-bit colour (RGB, YBR_FULL, PALETTE COLOR).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"
#include "imaging/frame_plan.h"
#include "imaging/image_description.h"

// Renders frame `frameIndex` (from 0) of native pixel data, read straight from the file bytes.
// `tables`, when given, keeps the frame's lookup and palette tables for the other frames.
bool RenderNativeFrame(const DicomFile& file, const ImageDescription& description, int32_t frameIndex, ByteBuffer& out,
                       PlanTables* tables = nullptr);

// Decodes one compressed frame with the system's own decoders and renders it; `description` is the
// frame's own (DescribeFrame).
bool RenderCompressedFrame(const DicomFile& file, const ImageDescription& description,
                           const std::vector<FragmentSpan>& frame, ByteBuffer& out, PlanTables* tables = nullptr);

// The last stages: samples laid out as the plan's description says (rows x columns x samples of
// bitsAllocated / 8 bytes; the byte order `bigEndian` gives) to the bitmap, from the plan alone.
// Fails, leaving `out` untouched, for an unsupported image and for samples shorter than one frame.
bool RenderPlannedFrame(const FramePlan& plan, std::span<const uint8_t> samples, bool bigEndian, ByteBuffer& out);

// Plans the description's frame and renders samples laid out as it says (RenderPlannedFrame).
bool RenderFrame(const DicomFile& file, const ImageDescription& description, std::span<const uint8_t> samples,
                 bool bigEndian, ByteBuffer& out);

// Sample `index` of the buffer with bits stored and sign applied (16 bits), or as it is (8 and 32 bits).
// The caller guarantees the sample lies within the buffer.
double ReadSample(const ImageDescription& description, const uint8_t* samples, bool bigEndian, size_t index);
