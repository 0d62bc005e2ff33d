#include "imaging/icon.h"

#include <vector>

#include "codecs/dispatch.h"
#include "dicom/encapsulated_frames.h"
#include "imaging/dct_colour.h"
#include "imaging/render_frame.h"

bool IconRenderable(const DicomFile& file, const ImageDescription& icon) {
  if (ClassifyImage(DecodedFrameDescription(file, icon)) == ImageClass::unsupported) return false;
  if (!icon.encapsulated) return true;
  return IsDecodableTransferSyntax(file) && icon.pixelData && icon.pixelData->fragments.size() >= 2;
}

bool RenderIcon(const DicomFile& file, const ImageDescription& icon, ByteBuffer& out) {
  if (!icon.encapsulated) return RenderNativeFrame(file, icon, 0, out);
  // An icon is a single frame: every fragment after the Basic Offset Table.
  if (!icon.pixelData) return false;
  const std::vector<FrameSpans> frames = SplitEncapsulatedFrames(file, *icon.pixelData, 1);
  return !frames.empty() && RenderCompressedFrame(file, icon, frames[0], out);
}
