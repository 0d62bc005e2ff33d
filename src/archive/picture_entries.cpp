#include "archive/picture_entries.h"

#include "archive/entry_list.h"
#include "archive/picture_producers.h"
#include "archive/producers.h"
#include "base/format_text.h"
#include "dicom/values.h"
#include "dictionary/transfer_syntax.h"
#include "imaging/icon.h"
#include "imaging/image_description.h"
#include "imaging/overlay.h"

namespace {

// An icon encapsulated in JPEG Baseline or Extended (PS3.5 A.4.1), as dcmcjpeg writes them along
// with the frames: none of our own decoders takes these processes, so the platform's imaging
// component decodes the icon's own stream, as it would a JPEG file.
bool PlatformJpegIcon(const DicomFile& file, const ImageDescription& icon) {
  const bool jpegProcess = DescribeTransferSyntax(file.transferSyntax).platform == PlatformDecoder::jpeg;
  return jpegProcess && icon.encapsulated && icon.pixelData && icon.pixelData->fragments.size() >= 2 && icon.rows > 0 &&
         icon.columns > 0 && (icon.samplesPerPixel == 1 || icon.samplesPerPixel == 3);
}

}  // namespace

// PS3.3 F.7: each item of the Icon Image Sequence is an image of its own; items without pixel data
// or that cannot be rendered here are left out and do not take a number.
void AddIconPictureEntries(ArchiveHandle& handle) {
  const DicomElement* sequence = FindElement(handle.file, 0x0088, 0x0200);
  if (!sequence) return;
  int number = 1;
  for (const SequenceItem& item : sequence->items) {
    ImageDescription icon;
    if (!DescribeImage(handle.file, item.elements, icon)) continue;
    const std::u16string name = FormatText(u"Images\\Icon_%02d", number);
    if (IconRenderable(handle.file, icon)) {
      AddImageEntryPair(handle, name, RenderedImageSize(icon), IconProducer{&handle, icon}, 0);
    } else if (PlatformJpegIcon(handle.file, icon)) {
      // The Basic Offset Table is never part of the stream.
      const std::vector<FragmentSpan> stream(icon.pixelData->fragments.begin() + 1, icon.pixelData->fragments.end());
      const uint64_t estimate = uint64_t(icon.rows) * uint64_t(icon.columns) * uint64_t(icon.samplesPerPixel);
      AddImageEntryPair(handle, name, estimate, CompressedPassThroughProducer{&handle, stream}, 0);
    } else {
      continue;
    }
    ++number;
  }
}

std::u16string OverlayEntryName(uint16_t group, int32_t frame, int32_t frameCount) {
  if (frameCount <= 1) return FormatText(u"Images\\Overlay_%04X", unsigned(group));
  return FormatText(u"Images\\Overlay_%04X_Frame_%04d", unsigned(group), frame + 1);
}

// PS3.3 C.9.2: the repeating overlay groups are the even groups 6000 to 601E.
void AddOverlayPictureEntries(ArchiveHandle& handle) {
  for (unsigned group = 0x6000; group <= 0x601E; group += 2) {
    int32_t columns = 0, rows = 0;
    if (!OverlayPresent(handle.file, uint16_t(group), columns, rows)) continue;
    const int32_t frames = OverlayFrameCount(handle.file, uint16_t(group));
    for (int32_t frame = 0; frame < frames; ++frame) {
      // A single plane keeps provenance frame 0, as it always had; the frames of a multi-frame
      // overlay name the image frame they lie on.
      const int32_t provenance = frames > 1 ? OverlayImageFrame(handle.file, uint16_t(group), frame) : 0;
      AddImageEntryPair(handle, OverlayEntryName(uint16_t(group), frame, frames), OverlayImageSize(columns, rows),
                        OverlayProducer{&handle, uint16_t(group), frame}, provenance);
    }
  }
}
