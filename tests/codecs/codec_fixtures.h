#pragma once
// Peer-made fixtures of encapsulated pixel data: the file loaded by our own loader, its frames
// grouped by the Basic Offset Table, and the peer's decoded pixels to compare with.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/byte_reader.h"
#include "codecs/dispatch.h"
#include "dicom/dicom_file.h"
#include "dicom/values.h"

namespace codec_fixtures {

inline std::string DataPath(const std::string& relative) { return std::string(QUORLITH_TEST_DATA) + "/" + relative; }

inline ByteBuffer ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct EncapsulatedImage {
  DicomFile file;
  FrameGeometry geometry{};
  int32_t frameCount = 0;
  std::vector<std::vector<FragmentSpan>> frames;
};

// Loads `path` and groups the fragments after the offset table into frames: by the table's
// offsets when it has any, else one fragment per frame when the counts agree, else all in one.
inline bool LoadEncapsulatedImage(const std::string& path, EncapsulatedImage& image) {
  if (!LoadDicomFile(std::u16string(path.begin(), path.end()), image.file)) return false;
  image.geometry.rows = FirstInteger(image.file, 0x0028, 0x0010);
  image.geometry.columns = FirstInteger(image.file, 0x0028, 0x0011);
  image.geometry.samplesPerPixel = FirstInteger(image.file, 0x0028, 0x0002);
  image.geometry.bitsAllocated = FirstInteger(image.file, 0x0028, 0x0100);
  image.frameCount = FirstInteger(image.file, 0x0028, 0x0008);
  if (image.frameCount < 1) image.frameCount = 1;
  const DicomElement* pixels = FindElement(image.file, 0x7FE0, 0x0010);
  if (pixels == nullptr || !pixels->encapsulated || pixels->fragments.size() < 2) return false;
  const FragmentSpan& table = pixels->fragments[0];
  const std::vector<FragmentSpan> fragments(pixels->fragments.begin() + 1, pixels->fragments.end());
  const uint64_t firstItem = fragments[0].offset - 8;
  ByteBuffer tableBytes;
  DataReader tableReader(image.file);
  if (!tableReader.Append(table.offset, table.length, tableBytes)) return false;
  const ByteReader reader{tableBytes.data(), tableBytes.size()};
  std::vector<uint64_t> starts;
  for (uint32_t i = 0; i + 4 <= table.length; i += 4) starts.push_back(reader.U32(i, false));
  image.frames.clear();
  if (!starts.empty()) {
    for (size_t f = 0; f < starts.size(); ++f) {
      std::vector<FragmentSpan> frame;
      for (const FragmentSpan& span : fragments) {
        const uint64_t at = span.offset - 8 - firstItem;
        if (at >= starts[f] && (f + 1 == starts.size() || at < starts[f + 1])) frame.push_back(span);
      }
      image.frames.push_back(frame);
    }
  } else if (fragments.size() == size_t(image.frameCount)) {
    for (const FragmentSpan& span : fragments) image.frames.push_back({span});
  } else {
    image.frames.push_back(fragments);
  }
  return true;
}

// The bytes of one frame in the peer's decoded pixel data (which may carry a padding byte).
inline ByteBuffer ExpectedFrame(const ByteBuffer& decoded, const FrameGeometry& g, int32_t frame) {
  const size_t size = size_t(g.rows) * size_t(g.columns) * size_t(g.samplesPerPixel) * size_t(g.bitsAllocated / 8);
  if (decoded.size() < size * size_t(frame + 1)) return {};
  return ByteBuffer(decoded.begin() + ptrdiff_t(size * size_t(frame)),
                    decoded.begin() + ptrdiff_t(size * size_t(frame + 1)));
}

// The frame's fragments concatenated, as the decoders receive them.
inline ByteBuffer FrameStream(const DicomFile& file, const std::vector<FragmentSpan>& frame) {
  ByteBuffer stream;
  DataReader reader(file);
  for (const FragmentSpan& span : frame) reader.Append(span.offset, span.length, stream);
  return stream;
}

// Every frame of a peer-compressed fixture decodes, through the dispatch, to the peer's decode.
// With `transferSyntax`, the fixture must also be of that syntax.
inline void ExpectFramesDecodeAsPeerDecodes(const std::string& file, const std::string& expectedFile,
                                            const std::string& transferSyntax = {}) {
  SCOPED_TRACE(file);
  EncapsulatedImage image;
  ASSERT_TRUE(LoadEncapsulatedImage(DataPath(file), image));
  if (!transferSyntax.empty()) {
    ASSERT_EQ(image.file.transferSyntax, transferSyntax);
  }
  ASSERT_TRUE(IsDecodableTransferSyntax(image.file));
  ASSERT_EQ(int32_t(image.frames.size()), image.frameCount);
  const ByteBuffer decoded = ReadBytes(DataPath(expectedFile));
  for (int32_t f = 0; f < image.frameCount; ++f) {
    ByteBuffer out;
    ASSERT_EQ(DecodeCompressedFrame(image.file, image.geometry, image.frames[size_t(f)], out), DecodeStatus::ok);
    const ByteBuffer expected = ExpectedFrame(decoded, image.geometry, f);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(out, expected) << "frame " << f;
  }
}

}  // namespace codec_fixtures
