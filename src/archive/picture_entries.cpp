#include "archive/picture_entries.h"

#include <memory>
#include <utility>

#include "archive/picture_producers.h"
#include "archive/producers.h"
#include "base/format_text.h"
#include "dicom/values.h"
#include "imaging/dct_colour.h"
#include "imaging/icon.h"
#include "imaging/image_description.h"
#include "imaging/overlay.h"
#include "imaging/provenance.h"

void AddImageEntryPair(ArchiveHandle& handle, const std::u16string& baseName, uint64_t estimatedSize,
                       const EntryProducer& inner, int32_t provenanceIndex) {
  auto picture = std::make_shared<PictureSource>();
  picture->render = [inner](uint32_t, ByteBuffer& out) { return inner && inner(out); };
  picture->provenance = provenanceIndex;
  for (ImageFormat format : {ImageFormat::png, ImageFormat::jpeg}) {
    EntryFamily family;
    family.prefix = baseName + (format == ImageFormat::png ? u".png" : u".jpg");
    family.picture = picture;
    family.format = format;
    family.handle = &handle;
    handle.entries.Add(handle.entries.AddFamily(std::move(family)), 0,
                       estimatedSize + ProvenanceSize(format, handle.archivePath, provenanceIndex), true);
  }
}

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
    // An icon encapsulated in JPEG (PS3.5 A.4.1, as dcmcjpeg writes them along with the frames) is
    // decoded by our own decoders like the frames.
    if (!IconRenderable(handle.file, icon)) continue;
    AddImageEntryPair(handle, name, RenderedImageSize(DecodedFrameDescription(handle.file, icon)),
                      IconProducer{&handle, icon}, 0);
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
