#pragma once
// The Image Pixel attributes a frame is rendered from, gathered from one element list (the top-level
// data set or one icon item), and the image class they give.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

struct ImageDescription {
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t samplesPerPixel = 1;
  int32_t bitsAllocated = 0;
  int32_t bitsStored = 0;
  int32_t pixelRepresentation = 0;  // nonzero: signed samples
  int32_t planarConfiguration = 0;  // nonzero: colour-by-plane
  int32_t numberOfFrames = 1;
  std::string photometric;  // trimmed PhotometricInterpretation
  double rescaleSlope = 1;
  double rescaleIntercept = 0;
  double windowCenter = 0;
  double windowWidth = 0;
  bool hasWindow = false;
  bool encapsulated = false;
  // Refers into the DicomFile the description was made from; valid as long as that file.
  const DicomElement* pixelData = nullptr;
};

// Fills `description` from `elements`; false (with the defaults) when the list has no PixelData.
bool DescribeImage(const DicomFile& file, const std::vector<DicomElement>& elements, ImageDescription& description);

// 0 unsupported, 1 grayscale (8-bit with a gray palette), 2 colour (24-bit).
int ImageClass(const ImageDescription& description);

// Byte count of the bitmap file rendered from the description; 0 for an unsupported image.
uint64_t RenderedImageSize(const ImageDescription& description);
