#pragma once
// How the frames of a DCT stream (JPEG Baseline, Extended and the retired DCT syntaxes) are seen by
// the renderer: our decoder delivers every component at full resolution, as the stream codes it, so
// a 4:2:2 or 4:2:0 Photometric Interpretation describes the stream, not the decoded samples.
#include "codecs/common/stream_colour.h"
#include "dicom/dicom_file.h"
#include "imaging/image_description.h"

// The description the decoded frame is rendered with. For three samples, the colour rule:
// the stream's markers win (JFIF or Adobe transform 1: YCbCr; Adobe transform 0 or components
// named R, G, B: RGB); without them the Photometric Interpretation decides (any YBR term: YCbCr,
// else RGB). YCbCr renders as YBR_FULL (JPEG's YCbCr is full range whatever the term says), RGB as
// RGB. Descriptions of other syntaxes, and of one sample, are returned unchanged.
ImageDescription DecodedFrameDescription(const DicomFile& file, const ImageDescription& description,
                                         StreamColour colour = StreamColour::unknown);
