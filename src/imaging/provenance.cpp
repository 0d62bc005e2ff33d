#include "imaging/provenance.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dicom/values.h"

namespace {

constexpr std::string_view kProvenanceKeyword = "QUORLTH1";

// PNG 1.2 section 15, the table-driven CRC. Built at compile time, so it is there before any
// thread can ask for it.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// T.81 B.1.1.3: a marker segment's length field counts itself and the parameters, 16 bits in all.
constexpr size_t kMaxJpegSegmentLength = 65535;
// PNG: signature (8) + IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
constexpr size_t kPngAfterIhdr = 33;

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool JpegTextFits(size_t textLength) { return textLength <= kMaxJpegSegmentLength - 2; }

}  // namespace

uint32_t PngCrc32(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string ProvenanceText(ImageFormat format, std::u16string_view archivePath, int32_t frame) {
  std::string text(kProvenanceKeyword);
  text += format == ImageFormat::png ? '\0' : '|';
  text += WideToUtf8(archivePath);
  text += '|';
  text += std::to_string(frame);
  return text;
}

uint64_t ProvenanceSize(ImageFormat format, std::u16string_view archivePath, int32_t frame) {
  const uint64_t length = ProvenanceText(format, archivePath, frame).size();
  if (format == ImageFormat::png) return length + 12;
  // A text that does not fit one COM segment is never inserted.
  return JpegTextFits(size_t(length)) ? length + 4 : 0;
}

ByteBuffer JpegProvenanceSegment(std::u16string_view archivePath, int32_t frame) {
  const std::string text = ProvenanceText(ImageFormat::jpeg, archivePath, frame);
  if (!JpegTextFits(text.size())) return {};
  ByteBuffer segment(4 + text.size());
  segment[0] = 0xFF;
  segment[1] = 0xFE;  // COM
  segment[2] = uint8_t((text.size() + 2) >> 8);
  segment[3] = uint8_t(text.size() + 2);
  std::copy(text.begin(), text.end(), segment.begin() + 4);
  return segment;
}

void InsertProvenance(ByteBuffer& image, ImageFormat format, std::u16string_view archivePath, int32_t frame) {
  if (format == ImageFormat::jpeg) {
    if (image.size() < 2 || image[0] != 0xFF || image[1] != 0xD8) return;
    const ByteBuffer segment = JpegProvenanceSegment(archivePath, frame);
    image.insert(image.begin() + 2, segment.begin(), segment.end());
    return;
  }
  const std::string text = ProvenanceText(format, archivePath, frame);
  if (image.size() < kPngAfterIhdr || image[12] != 'I' || image[13] != 'H' || image[14] != 'D' || image[15] != 'R')
    return;
  ByteBuffer chunk(12 + text.size());
  PutBigEndian32(chunk.data(), uint32_t(text.size()));
  chunk[4] = 't';
  chunk[5] = 'E';
  chunk[6] = 'X';
  chunk[7] = 't';
  std::copy(text.begin(), text.end(), chunk.begin() + 8);
  PutBigEndian32(chunk.data() + 8 + text.size(), PngCrc32(chunk.data() + 4, 4 + text.size()));
  image.insert(image.begin() + kPngAfterIhdr, chunk.begin(), chunk.end());
}
