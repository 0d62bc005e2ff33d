#include "codecs/common/marker_segments.h"

namespace jpegmarkers {

DecodeStatus MarkerWalk::Next(MarkerSegment& segment) {
  for (;;) {
    // A marker and its length.
    if (!stream_.Has(position_, 4)) return DecodeStatus::truncated;
    const uint8_t marker = stream_.U8(position_ + 1);
    if (stream_.U8(position_) != 0xFF || marker == 0xFF) {
      ++position_;
      continue;
    }
    if (standalone_ == StandaloneMarkers::skipped &&
        (marker == 0x00 || marker == kTem || (marker >= kRst0 && marker <= kRst7))) {
      position_ += 2;
      continue;
    }
    segment.marker = marker;
    segment.start = position_;
    if (marker == kEoi) {
      segment.end = position_ + 2;
      segment.parameters = SegmentReader();
      position_ = segment.end;
      return DecodeStatus::ok;
    }
    // The length counts itself: a length below 2 leaves no parameters.
    const size_t end = position_ + 2 + stream_.U16(position_ + 2, true);
    if (end > stream_.size) return DecodeStatus::segmentPastEnd;
    const size_t first = position_ + 4;
    segment.end = end;
    segment.parameters = SegmentReader(end > first ? std::span<const uint8_t>(stream_.data + first, end - first)
                                                   : std::span<const uint8_t>());
    position_ = end;
    return DecodeStatus::ok;
  }
}

DecodeStatus CheckStartOfImage(std::span<const uint8_t> stream, size_t minimumSize) {
  if (stream.size() < minimumSize || stream.size() < 2) return DecodeStatus::truncated;
  if (stream[0] != 0xFF || stream[1] != kSoi) return DecodeStatus::missingSoi;
  return DecodeStatus::ok;
}

}  // namespace jpegmarkers
