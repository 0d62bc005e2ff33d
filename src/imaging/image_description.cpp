#include "imaging/image_description.h"

#include "dicom/values.h"

namespace {

constexpr uint16_t kRows = 0x0010;
constexpr uint16_t kColumns = 0x0011;
constexpr uint16_t kSamplesPerPixel = 0x0002;
constexpr uint16_t kPhotometricInterpretation = 0x0004;
constexpr uint16_t kPlanarConfiguration = 0x0006;
constexpr uint16_t kNumberOfFrames = 0x0008;
constexpr uint16_t kBitsAllocated = 0x0100;
constexpr uint16_t kBitsStored = 0x0101;
constexpr uint16_t kPixelRepresentation = 0x0103;
constexpr uint16_t kWindowCenter = 0x1050;
constexpr uint16_t kWindowWidth = 0x1051;
constexpr uint16_t kRescaleIntercept = 0x1052;
constexpr uint16_t kRescaleSlope = 0x1053;

const DicomElement* FindInList(const std::vector<DicomElement>& elements, uint16_t group, uint16_t element) {
  for (const DicomElement& e : elements)
    if (e.group == group && e.element == element) return &e;
  return nullptr;
}

int32_t IntegerField(const DicomFile& file, const std::vector<DicomElement>& elements, uint16_t element,
                     double defaultValue) {
  return TruncateToInt32(FirstNumber(file, elements, element, defaultValue));
}

}  // namespace

bool DescribeImage(const DicomFile& file, const std::vector<DicomElement>& elements, ImageDescription& description) {
  description = ImageDescription{};
  const DicomElement* pixelData = FindInList(elements, 0x7FE0, 0x0010);
  if (!pixelData) return false;

  ImageDescription& d = description;
  d.pixelData = pixelData;
  d.rows = IntegerField(file, elements, kRows, 0);
  d.columns = IntegerField(file, elements, kColumns, 0);
  d.samplesPerPixel = IntegerField(file, elements, kSamplesPerPixel, 1);
  d.bitsAllocated = IntegerField(file, elements, kBitsAllocated, 16);
  d.bitsStored = IntegerField(file, elements, kBitsStored, d.bitsAllocated);
  d.pixelRepresentation = IntegerField(file, elements, kPixelRepresentation, 0);
  d.planarConfiguration = IntegerField(file, elements, kPlanarConfiguration, 0);
  d.numberOfFrames = IntegerField(file, elements, kNumberOfFrames, 1);
  if (d.numberOfFrames < 2) d.numberOfFrames = 1;
  d.rescaleSlope = FirstNumber(file, elements, kRescaleSlope, 1);
  if (d.rescaleSlope == 0) d.rescaleSlope = 1;
  d.rescaleIntercept = FirstNumber(file, elements, kRescaleIntercept, 0);

  // PS3.3 C.11.2.1.2: only the first of several windows is used.
  std::vector<double> centers = ElementNumbers(file, FindInList(elements, 0x0028, kWindowCenter));
  std::vector<double> widths = ElementNumbers(file, FindInList(elements, 0x0028, kWindowWidth));
  if (!centers.empty() && !widths.empty() && widths[0] > 0) {
    d.windowCenter = centers[0];
    d.windowWidth = widths[0];
    d.hasWindow = true;
  }

  if (const DicomElement* photometric = FindInList(elements, 0x0028, kPhotometricInterpretation))
    d.photometric = TrimValue(ElementBytes(file, *photometric));
  d.encapsulated = pixelData->encapsulated;
  return true;
}

int ImageClass(const ImageDescription& d) {
  if (!d.pixelData || d.rows <= 0 || d.columns <= 0) return 0;
  if (d.bitsAllocated != 8 && d.bitsAllocated != 16 && d.bitsAllocated != 32) return 0;
  if (d.samplesPerPixel == 1) {
    if (d.photometric == "MONOCHROME1" || d.photometric == "MONOCHROME2") return 1;
    if (d.photometric == "PALETTE COLOR" && d.bitsAllocated != 32) return 2;
    return 0;
  }
  if (d.samplesPerPixel == 3 && d.bitsAllocated == 8) {
    if (d.photometric == "RGB" || d.photometric == "YBR_FULL" || d.photometric == "YBR_RCT" ||
        d.photometric == "YBR_ICT")
      return 2;
  }
  return 0;
}

uint64_t RenderedImageSize(const ImageDescription& d) {
  // BMP rows are padded to a multiple of 4 bytes; 14 + 40 header bytes, plus 1024 of gray palette.
  switch (ImageClass(d)) {
    case 1: return ((uint64_t(d.columns) + 3) & ~uint64_t(3)) * uint64_t(d.rows) + 1078;
    case 2: return ((uint64_t(d.columns) * 3 + 3) & ~uint64_t(3)) * uint64_t(d.rows) + 54;
    default: return 0;
  }
}
