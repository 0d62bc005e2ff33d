#pragma once
// Marker segments of the JPEG family: lossless JPEG (ITU-T T.81 B.1) and JPEG-LS (ISO/IEC 14495-1
// C.1) share one marker walk and one reader per segment. The walk finds the next marker and checks
// the segment's length against the stream; the segment's parameters are then read only through a
// reader scoped to exactly that segment, so that every read is checked against the segment once.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_reader.h"
#include "codecs/common/decode_status.h"

namespace jpegmarkers {

// T.81 Table B.1 and ISO/IEC 14495-1 Table C.1: the marker codes (the byte after FF) the walk knows.
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kRst0 = 0xD0;
constexpr uint8_t kRst7 = 0xD7;
constexpr uint8_t kTem = 0x01;

// The parameters of one marker segment (the bytes after its length field), read front to back and
// big-endian. A read past the segment's end gives 0 and leaves the reader short; `Status` then says
// segmentTooShort, so a run of reads is checked once after it.
class SegmentReader {
 public:
  SegmentReader() = default;
  explicit SegmentReader(std::span<const uint8_t> parameters) : bytes_{parameters.data(), parameters.size()} {}

  size_t Remaining() const { return bytes_.size - position_; }

  // The segment must still hold `count` bytes for the fields that follow: ok or segmentTooShort.
  DecodeStatus Require(size_t count) const {
    return Remaining() >= count ? DecodeStatus::ok : DecodeStatus::segmentTooShort;
  }

  // Where the standard fixes a segment's length by its fields: ok only when every byte was read.
  DecodeStatus RequireEnd() const {
    if (short_) return DecodeStatus::segmentTooShort;
    return Remaining() == 0 ? DecodeStatus::ok : DecodeStatus::segmentLengthMismatch;
  }

  uint8_t U8() {
    if (!Take(1)) return 0;
    return bytes_.U8(position_ - 1);
  }
  uint16_t U16() {
    if (!Take(2)) return 0;
    return bytes_.U16(position_ - 2, true);
  }
  // The next `count` bytes, or none when the segment ends before them.
  std::span<const uint8_t> Bytes(size_t count) {
    if (!Take(count)) return {};
    return {bytes_.data + (position_ - count), count};
  }
  void Skip(size_t count) { Take(count); }

  // segmentTooShort once any read went past the segment's end.
  DecodeStatus Status() const { return short_ ? DecodeStatus::segmentTooShort : DecodeStatus::ok; }

 private:
  bool Take(size_t count) {
    if (!bytes_.Has(position_, count)) {
      position_ = bytes_.size;
      short_ = true;
      return false;
    }
    position_ += count;
    return true;
  }

  ByteReader bytes_;
  size_t position_ = 0;
  bool short_ = false;
};

// One marker segment: `start` is the position of its FF, `end` the first byte after it. EOI comes
// as a segment without parameters.
struct MarkerSegment {
  uint8_t marker = 0;
  size_t start = 0;
  size_t end = 0;
  SegmentReader parameters;
};

// Which markers stand alone, without a length, between segments.
enum class StandaloneMarkers : uint8_t {
  // T.81 B.1.1.3 and B.1.1.4: TEM and RSTm have no length, and FF 00 is no marker; all three are
  // stepped over like stray bytes.
  skipped,
  // Every marker but SOI and EOI has a length, as JPEG-LS codestreams are read here.
  none,
};

// The marker walk over one stream from a position on. Bytes that are not FF are stepped over, as
// are fill bytes (T.81 B.1.1.2: any FF before a marker).
class MarkerWalk {
 public:
  MarkerWalk(std::span<const uint8_t> stream, size_t from, StandaloneMarkers standalone)
      : stream_{stream.data(), stream.size()}, position_(from), standalone_(standalone) {}

  // The next marker segment; afterwards the walk stands at its end. truncated when fewer than four
  // bytes remain where a segment is looked for, segmentPastEnd when its length reaches past the stream.
  DecodeStatus Next(MarkerSegment& segment);

  size_t Position() const { return position_; }
  void MoveTo(size_t position) { position_ = position; }

 private:
  ByteReader stream_;
  size_t position_;
  StandaloneMarkers standalone_;
};

// The stream starts with SOI: truncated when it is shorter than `minimumSize`, missingSoi when its
// first marker is another.
DecodeStatus CheckStartOfImage(std::span<const uint8_t> stream, size_t minimumSize);

}  // namespace jpegmarkers
