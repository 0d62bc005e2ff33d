#include "imaging/image_description.h"

#include <algorithm>

#include "dicom/values.h"
#include "imaging/bitmap.h"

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
constexpr uint16_t kHighBit = 0x0102;
constexpr uint16_t kVoiLutFunction = 0x1056;
constexpr uint16_t kModalityLutSequence = 0x3000;
constexpr uint16_t kVoiLutSequence = 0x3010;
constexpr uint16_t kPixelValueTransformationSequence = 0x9145;
constexpr uint16_t kFrameVoiLutSequence = 0x9132;
constexpr uint16_t kPixelData = 0x0010;
constexpr uint16_t kFloatPixelData = 0x0008;
constexpr uint16_t kDoubleFloatPixelData = 0x0009;
constexpr uint16_t kSegmentationType = 0x0001;        // group 0062
constexpr uint16_t kMaximumFractionalValue = 0x000E;  // group 0062

// PS3.3 C.7.6.3: an image holds one of Pixel Data, Float Pixel Data and Double Float Pixel Data.
// Integer Pixel Data wins over the others, as it always has; of the two float kinds, only one alone
// says what the samples are.
const DicomElement* FindPixelData(const std::vector<DicomElement>& elements, SampleFormat& format) {
  format = SampleFormat::integer;
  if (const DicomElement* pixels = FindElement(elements, 0x7FE0, kPixelData)) return pixels;
  const DicomElement* single = FindElement(elements, 0x7FE0, kFloatPixelData);
  const DicomElement* twice = FindElement(elements, 0x7FE0, kDoubleFloatPixelData);
  if (single && twice) return nullptr;
  format = single ? SampleFormat::float32 : SampleFormat::float64;
  return single ? single : twice;
}

// PS3.3 C.8.20.2.3: the stored value that stands for a fraction of 1 in a FRACTIONAL segmentation.
int32_t MaximumFractionalValue(const DicomFile& file, const std::vector<DicomElement>& elements) {
  const DicomElement* type = FindElement(elements, 0x0062, kSegmentationType);
  if (!type || TrimValue(ElementBytes(file, *type)) != "FRACTIONAL") return 0;
  uint64_t count = 0;
  const std::vector<double> maximum =
      ElementNumbers(file, FindElement(elements, 0x0062, kMaximumFractionalValue), 1, count);
  return maximum.empty() ? 0 : std::max(TruncateToInt32(maximum[0]), 0);
}

int32_t IntegerField(const DicomFile& file, const std::vector<DicomElement>& elements, uint16_t element,
                     double defaultValue) {
  return TruncateToInt32(FirstNumber(file, elements, element, defaultValue));
}

const std::vector<DicomElement>* FirstItem(const DicomElement* sequence) {
  if (!sequence || sequence->items.empty()) return nullptr;
  return &sequence->items.front().elements;
}

// The Modality LUT stage: rescale, or the first Modality LUT Sequence item, which the renderer uses
// in place of the rescale when its table is usable.
void ReadModalityStage(const DicomFile& file, const std::vector<DicomElement>& elements, ImageDescription& d) {
  d.rescaleSlope = FirstNumber(file, elements, kRescaleSlope, 1);
  if (d.rescaleSlope == 0) d.rescaleSlope = 1;
  d.rescaleIntercept = FirstNumber(file, elements, kRescaleIntercept, 0);
  d.modalityLut = FirstItem(FindElement(elements, 0x0028, kModalityLutSequence));
}

// The VOI stage. PS3.3 C.11.2.1.2: only the first of several windows is used; without a usable
// window, the first VOI LUT Sequence item. The VOI LUT Function qualifies the window only.
void ReadVoiStage(const DicomFile& file, const std::vector<DicomElement>& elements, ImageDescription& d) {
  d.windowCenter = 0;
  d.windowWidth = 0;
  d.hasWindow = false;
  std::vector<double> centers = ElementNumbers(file, FindElement(elements, 0x0028, kWindowCenter));
  std::vector<double> widths = ElementNumbers(file, FindElement(elements, 0x0028, kWindowWidth));
  if (!centers.empty() && !widths.empty() && widths[0] > 0) {
    d.windowCenter = centers[0];
    d.windowWidth = widths[0];
    d.hasWindow = true;
  }
  d.voiFunction = VoiFunction::linear;
  if (const DicomElement* function = FindElement(elements, 0x0028, kVoiLutFunction)) {
    const std::string name = TrimValue(ElementBytes(file, *function));
    if (name == "LINEAR_EXACT") d.voiFunction = VoiFunction::linearExact;
    if (name == "SIGMOID") d.voiFunction = VoiFunction::sigmoid;
  }
  d.voiLut = FirstItem(FindElement(elements, 0x0028, kVoiLutSequence));
}

// PS3.3 C.7.6.16: the Pixel Value Transformation and Frame VOI LUT macros of one functional groups
// item; each replaces the stage it describes, and only when it is present.
void ApplyFunctionalGroups(const DicomFile& file, const std::vector<DicomElement>& groups, ImageDescription& d) {
  if (const std::vector<DicomElement>* item = FirstItem(FindElement(groups, 0x0028, kPixelValueTransformationSequence)))
    ReadModalityStage(file, *item, d);
  if (const std::vector<DicomElement>* item = FirstItem(FindElement(groups, 0x0028, kFrameVoiLutSequence)))
    ReadVoiStage(file, *item, d);
}

}  // namespace

ImageDescription DescribeFrame(const DicomFile& file, const ImageDescription& description, int32_t frameIndex) {
  ImageDescription frame = description;
  const DicomElement* perFrame = description.perFrameGroups;
  if (perFrame && frameIndex >= 0 && size_t(frameIndex) < perFrame->items.size())
    ApplyFunctionalGroups(file, perFrame->items[size_t(frameIndex)].elements, frame);
  return frame;
}

uint64_t NativeFrameBytes(const ImageDescription& d) {
  if (!d.pixelData || d.rows <= 0 || d.columns <= 0 || d.samplesPerPixel <= 0 || d.bitsAllocated < 8) return 0;
  // PS3.3 C.7.6.3.1.2: 4:2:2 data keep one Y per pixel and one Cb and Cr per two pixels.
  const uint64_t samples = IsYbr422(d) ? 2 : uint64_t(d.samplesPerPixel);
  const uint64_t bytes = uint64_t(d.bitsAllocated / 8);
  const uint64_t pixels = uint64_t(d.rows) * uint64_t(d.columns);  // below 2^62
  if (pixels > UINT64_MAX / samples / bytes) return UINT64_MAX;
  return pixels * samples * bytes;
}

int32_t StoredBitFrames(const ImageDescription& d) {
  if (!d.pixelData || d.rows <= 0 || d.columns <= 0) return 0;
  const uint64_t frameBits = uint64_t(d.rows) * uint64_t(d.columns);  // below 2^62
  const uint64_t whole = uint64_t(d.pixelData->length) * 8 / frameBits;
  return int32_t(std::min<uint64_t>(uint64_t(std::max(d.numberOfFrames, 1)), whole));
}

bool IsYbr422(const ImageDescription& d) {
  return d.samplesPerPixel == 3 && (d.photometric == "YBR_FULL_422" || d.photometric == "YBR_PARTIAL_422");
}

bool DescribeImage(const DicomFile& file, const std::vector<DicomElement>& elements, ImageDescription& description) {
  description = ImageDescription{};
  SampleFormat format = SampleFormat::integer;
  const DicomElement* pixelData = FindPixelData(elements, format);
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
  d.highBit = IntegerField(file, elements, kHighBit, double(d.bitsStored) - 1);
  d.source = &elements;
  ReadModalityStage(file, elements, d);
  ReadVoiStage(file, elements, d);
  // Enhanced multi-frame images: the Shared Functional Groups hold for every frame that has no
  // item of its own in the Per-frame Functional Groups.
  if (const std::vector<DicomElement>* shared = FirstItem(FindElement(elements, 0x5200, 0x9229)))
    ApplyFunctionalGroups(file, *shared, d);
  d.perFrameGroups = FindElement(elements, 0x5200, 0x9230);

  if (const DicomElement* photometric = FindElement(elements, 0x0028, kPhotometricInterpretation))
    d.photometric = TrimValue(ElementBytes(file, *photometric));
  d.encapsulated = pixelData->encapsulated;
  d.sampleFormat = format;
  if (format != SampleFormat::integer) {
    // The element fixes the sample width, whatever Bits Allocated says (PS3.3 C.7.6.3.1.1 asks 32 for
    // Float Pixel Data and 64 for Double Float Pixel Data); sign and stored bits do not apply.
    d.bitsAllocated = d.bitsStored = format == SampleFormat::float32 ? 32 : 64;
    d.highBit = d.bitsStored - 1;
    d.pixelRepresentation = 0;
  }
  d.maximumFractionalValue = MaximumFractionalValue(file, elements);
  return true;
}

ImageClass ClassifyImage(const ImageDescription& d) {
  if (!d.pixelData || d.rows <= 0 || d.columns <= 0) return ImageClass::unsupported;
  const bool monochrome = d.photometric == "MONOCHROME1" || d.photometric == "MONOCHROME2";
  // Single bits and floats are native grayscale only: no transfer syntax compresses them here.
  if (d.sampleFormat != SampleFormat::integer)
    return monochrome && d.samplesPerPixel == 1 && !d.encapsulated ? ImageClass::grayscale : ImageClass::unsupported;
  // PS3.3 C.7.6.3.1.1: a single-bit sample stores its one bit.
  if (HasBitSamples(d))
    return monochrome && d.samplesPerPixel == 1 && d.bitsStored == 1 && !d.encapsulated ? ImageClass::grayscale
                                                                                        : ImageClass::unsupported;
  if (d.bitsAllocated != 8 && d.bitsAllocated != 16 && d.bitsAllocated != 32) return ImageClass::unsupported;
  if (d.samplesPerPixel == 1) {
    if (d.photometric == "MONOCHROME1" || d.photometric == "MONOCHROME2") return ImageClass::grayscale;
    if (d.photometric == "PALETTE COLOR" && d.bitsAllocated != 32) return ImageClass::colour;
    return ImageClass::unsupported;
  }
  if (d.samplesPerPixel == 3 && d.bitsAllocated == 8) {
    if (d.photometric == "RGB" || d.photometric == "YBR_FULL" || d.photometric == "YBR_RCT" ||
        d.photometric == "YBR_ICT")
      return ImageClass::colour;
    // Native 4:2:2 only: the decoders deliver one sample of each component per pixel.
    if (IsYbr422(d) && !d.encapsulated) return ImageClass::colour;
  }
  return ImageClass::unsupported;
}

uint64_t RenderedImageSize(const ImageDescription& d) {
  const ImageClass imageClass = ClassifyImage(d);
  if (imageClass == ImageClass::unsupported) return 0;
  return BitmapFileSize(d.columns, d.rows, BitmapBitsPerPixel(imageClass));
}
