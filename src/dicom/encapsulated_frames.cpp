#include "dicom/encapsulated_frames.h"

#include <algorithm>

#include "base/byte_reader.h"

std::vector<FrameSpans> SplitEncapsulatedFrames(const DicomFile& file, const DicomElement& pixelData,
                                                int32_t numberOfFrames) {
  std::vector<FrameSpans> frames;
  if (!pixelData.encapsulated || pixelData.fragments.size() < 2) return frames;
  const FragmentSpan& table = pixelData.fragments[0];
  const std::vector<FragmentSpan> fragments(pixelData.fragments.begin() + 1, pixelData.fragments.end());
  const uint64_t frameCount = uint64_t(std::max(numberOfFrames, 1));

  if (frameCount <= 1) {
    frames.push_back(fragments);
    return frames;
  }
  // PS3.5 A.4: the Basic Offset Table gives, per frame, the distance from the first fragment's item
  // tag to the frame's first item tag.
  ByteBuffer tableBytes;
  DataReader reader(file);
  if (uint64_t(table.length) == 4 * frameCount && reader.Append(table.offset, table.length, tableBytes)) {
    const ByteReader r{tableBytes.data(), tableBytes.size()};
    frames.resize(size_t(frameCount));
    size_t j = 0;
    const uint64_t first = fragments[0].offset;
    for (const FragmentSpan& f : fragments) {
      const uint64_t distance = f.offset >= first ? f.offset - first : 0;
      while (j + 1 < frames.size() && distance >= r.U32(4 * (j + 1), file.bigEndian)) ++j;
      frames[j].push_back(f);
    }
    return frames;
  }
  // Without a usable table, one fragment per frame when the counts agree; else one frame.
  if (frameCount == fragments.size()) {
    for (const FragmentSpan& f : fragments) frames.push_back(FrameSpans{f});
    return frames;
  }
  frames.push_back(fragments);
  return frames;
}
