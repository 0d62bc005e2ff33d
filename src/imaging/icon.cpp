#include "imaging/icon.h"

#include <vector>

#include "codecs/dispatch.h"
#include "imaging/render_frame.h"

bool IconRenderable(const DicomFile& file, const ImageDescription& icon) {
  if (ClassifyImage(icon) == ImageClass::unsupported) return false;
  if (!icon.encapsulated) return true;
  return IsDecodableTransferSyntax(file) && icon.pixelData && icon.pixelData->fragments.size() >= 2;
}

bool RenderIcon(const DicomFile& file, const ImageDescription& icon, ByteBuffer& out) {
  if (!icon.encapsulated) return RenderNativeFrame(file, icon, 0, out);
  if (!icon.pixelData || icon.pixelData->fragments.size() < 2) return false;
  const std::vector<FragmentSpan> frame(icon.pixelData->fragments.begin() + 1, icon.pixelData->fragments.end());
  return RenderCompressedFrame(file, icon, frame, out);
}
