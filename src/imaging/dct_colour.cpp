#include "imaging/dct_colour.h"

#include "dictionary/transfer_syntax.h"

ImageDescription DecodedFrameDescription(const DicomFile& file, const ImageDescription& description,
                                         StreamColour colour) {
  if (DescribeTransferSyntax(file.transferSyntax).decoder != PixelDecoder::jpegDct) return description;
  if (description.samplesPerPixel != 3 || !description.encapsulated) return description;
  ImageDescription decoded = description;
  bool ycbcr = description.photometric.starts_with("YBR");
  if (colour != StreamColour::unknown) ycbcr = colour == StreamColour::ycbcr;
  decoded.photometric = ycbcr ? "YBR_FULL" : "RGB";
  return decoded;
}
