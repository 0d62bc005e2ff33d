#pragma once
// The Image Pixel attributes a frame is rendered from, gathered from one element list (the top-level
// data set or one icon item), and the image class they give.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

// PS3.3 C.11.2.1.3: how a window maps values to the displayed range.
enum class VoiFunction : uint8_t { linear, linearExact, sigmoid };

// What the samples are: integers in Pixel Data (7FE0,0010), IEEE 754 binary32 values in Float Pixel
// Data (7FE0,0008) or binary64 values in Double Float Pixel Data (7FE0,0009) (PS3.3 C.7.6.3.1).
enum class SampleFormat : uint8_t { integer, float32, float64 };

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

  // What a viewer also uses, when the file carries it; the defaults leave the rendering above alone.
  int32_t highBit = -1;  // HighBit; samples stored above bit 0 are shifted down before the mask
  VoiFunction voiFunction = VoiFunction::linear;
  // The elements of the first item of the Modality LUT Sequence (0028,3000) and of the VOI LUT
  // Sequence (0028,3010), when there is one; a usable window takes precedence over the VOI LUT.
  const std::vector<DicomElement>* modalityLut = nullptr;
  const std::vector<DicomElement>* voiLut = nullptr;
  // The list the description was made from (an icon item keeps its own palette tables there).
  const std::vector<DicomElement>* source = nullptr;
  // Per-frame Functional Groups Sequence (5200,9230) of an enhanced multi-frame image; the Shared
  // Functional Groups are already applied by DescribeImage.
  const DicomElement* perFrameGroups = nullptr;

  // Float or double float samples: bitsAllocated is then the element's own width, 32 or 64.
  SampleFormat sampleFormat = SampleFormat::integer;
  // A FRACTIONAL segmentation's Maximum Fractional Value (0062,000E), the stored value of full
  // probability or occupancy (PS3.3 C.8.20.2.3); 0 for any other image.
  int32_t maximumFractionalValue = 0;
};

// Fills `description` from `elements`; false (with the defaults) when the list has no pixel data.
// PixelData (7FE0,0010) is taken when present; otherwise a Float Pixel Data (7FE0,0008) or a Double
// Float Pixel Data (7FE0,0009), when the list holds only one of the two.
bool DescribeImage(const DicomFile& file, const std::vector<DicomElement>& elements, ImageDescription& description);

// The description of one frame of an enhanced multi-frame image: that frame's Pixel Value
// Transformation and Frame VOI LUT items from the Per-frame Functional Groups, where present, replace
// the attributes of the same stage. Other descriptions are returned unchanged.
ImageDescription DescribeFrame(const DicomFile& file, const ImageDescription& description, int32_t frameIndex);

// YBR_FULL_422 or YBR_PARTIAL_422 with three samples.
bool IsYbr422(const ImageDescription& description);

// Native pixel data bytes of one frame (YBR_FULL_422 and YBR_PARTIAL_422 keep two samples a pixel);
// saturates rather than wraps; 0 when the geometry is unusable or the samples are single bits.
uint64_t NativeFrameBytes(const ImageDescription& description);

// PS3.5 8.1.1: single-bit samples (Bits Allocated 1), packed without padding from frame to frame.
inline bool HasBitSamples(const ImageDescription& description) { return description.bitsAllocated == 1; }

// How many whole frames of single bits the pixel data value holds, at most Number of Frames: such
// frames are counted in bits, not bytes (PS3.5 8.1.1). 0 when the geometry is unusable.
int32_t StoredBitFrames(const ImageDescription& description);

// What a frame is rendered to: nothing, an 8-bit bitmap with a gray palette (MONOCHROME1 and 2, with
// single-bit, integer or float samples), or a 24-bit bitmap (PALETTE COLOR, RGB and the YBR family).
enum class ImageClass : uint8_t { unsupported, grayscale, colour };

ImageClass ClassifyImage(const ImageDescription& description);

// The bits per pixel of a supported class's bitmap: 8 or 24.
inline int BitmapBitsPerPixel(ImageClass imageClass) { return imageClass == ImageClass::grayscale ? 8 : 24; }

// Byte count of the bitmap file rendered from the description; 0 for an unsupported image.
uint64_t RenderedImageSize(const ImageDescription& description);
