#include "codecs/dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "support/decode_status_print.h"

namespace {

using codec_fixtures::DataPath;
using codec_fixtures::EncapsulatedImage;

TEST(CompressedFrameDispatch, DecodableTransferSyntaxesAreTheTableRowsExactly) {
  struct Case {
    const char* uid;
    bool decodable;
  };
  const Case cases[] = {
      {"1.2.840.10008.1.2.5", true},      {"1.2.840.10008.1.2.4.90", true},
      {"1.2.840.10008.1.2.4.91", true},   {"1.2.840.10008.1.2.4.80", true},
      {"1.2.840.10008.1.2.4.81", true},   {"1.2.840.10008.1.2.4.57", true},
      {"1.2.840.10008.1.2.4.70", true},   {"1.2.840.10008.1.2.4.50", true},   // baseline JPEG
      {"1.2.840.10008.1.2.4.51", true},   {"1.2.840.10008.1.2.4.92", false},  // JPEG 2000 Part 2
      {"1.2.840.10008.1.2.4.55", true},                                       // retired full progression, Huffman
      {"1.2.840.10008.1.2.4.58", false},                                      // retired lossless, arithmetic
      {"1.2.840.10008.1.2.4.53 ", false}, {"1.2.840.10008.1.2.4.6", false},
      {"1.2.840.10008.1.2.4.201", true},  {"1.2.840.10008.1.2.4.202", true},  // High-Throughput JPEG 2000
      {"1.2.840.10008.1.2.4.203", true},  {"1.2.840.10008.1.2.4.20", false},  // a prefix of three UIDs
      {"1.2.840.10008.1.2.4.204", false}, {"1.2.840.10008.1.2.1", false},
      {"1.2.840.10008.1.2.1.99", false},  {"1.2.840.10008.1.2", false},
      {"1.2.840.10008.1.2.4.9", false},    // a prefix of two UIDs
      {"1.2.840.10008.1.2.5.1", false},    // the RLE UID as a prefix
      {"1.2.840.10008.1.2.4.700", false},  // a decodable UID as a prefix
      {"1.2.840.10008.1.2.4.70 ", false}, {"", false},
  };
  for (const Case& c : cases) {
    DicomFile file;
    file.transferSyntax = c.uid;
    EXPECT_EQ(IsDecodableTransferSyntax(file), c.decodable) << c.uid;
  }
}

// A file whose bytes are one frame stream, at `offset`, so that spans can cut it anywhere.
DicomFile StreamFile(const std::string& uid, const ByteBuffer& stream, size_t offset = 16) {
  DicomFile file;
  file.transferSyntax = uid;
  file.bytes.assign(offset, 0xEE);
  file.bytes.insert(file.bytes.end(), stream.begin(), stream.end());
  return file;
}

struct PeerFrame {
  const char* file;
  ByteBuffer stream;
  FrameGeometry geometry;
  std::string uid;
  ByteBuffer decoded;
};

PeerFrame LoadPeerFrame(const char* path) {
  EncapsulatedImage image;
  EXPECT_TRUE(codec_fixtures::LoadEncapsulatedImage(DataPath(path), image));
  PeerFrame frame{
      path, codec_fixtures::FrameStream(image.file, image.frames.at(0)), image.geometry, image.file.transferSyntax, {}};
  EXPECT_EQ(DecodeCompressedFrame(image.file, image.geometry, image.frames[0], frame.decoded), DecodeStatus::ok);
  return frame;
}

TEST(CompressedFrameDispatch, FrameSplitAnywhereDecodesLikeOneFragment) {
  for (const char* path : {"rle/gray16.dcmtk.dcm", "lossless_jpeg/rgb8.sv1.dcmtk.dcm"}) {
    SCOPED_TRACE(path);
    const PeerFrame frame = LoadPeerFrame(path);
    ASSERT_FALSE(frame.decoded.empty());
    const DicomFile file = StreamFile(frame.uid, frame.stream);
    const uint32_t size = uint32_t(frame.stream.size());
    for (uint32_t cut = 0; cut <= size; cut += 3) {
      // Two pieces, and three with an empty one in the middle.
      const std::vector<std::vector<FragmentSpan>> splits = {
          {{16, cut}, {16 + size_t(cut), size - cut}},
          {{16, cut / 2}, {16 + size_t(cut / 2), 0}, {16 + size_t(cut / 2), size - cut / 2}},
      };
      for (const auto& spans : splits) {
        ByteBuffer out;
        ASSERT_EQ(DecodeCompressedFrame(file, frame.geometry, spans, out), DecodeStatus::ok) << cut;
        ASSERT_EQ(out, frame.decoded) << cut;
      }
    }
  }
}

TEST(CompressedFrameDispatch, SpanPastTheFileFailsEvenWhenTheDecoderWouldNotNeedIt) {
  const PeerFrame frame = LoadPeerFrame("rle/gray8.dcmtk.dcm");
  const DicomFile file = StreamFile(frame.uid, frame.stream);
  const uint32_t size = uint32_t(frame.stream.size());
  ByteBuffer out;
  EXPECT_EQ(DecodeCompressedFrame(file, frame.geometry, {{16, size}}, out), DecodeStatus::ok);
  out.clear();
  EXPECT_EQ(DecodeCompressedFrame(file, frame.geometry, {{16, size + 1}}, out), DecodeStatus::fragmentOutsideFile);
  out.clear();
  EXPECT_EQ(DecodeCompressedFrame(file, frame.geometry, {{16, size}, {file.bytes.size(), 1}}, out),
            DecodeStatus::fragmentOutsideFile);
  out.clear();
  EXPECT_EQ(DecodeCompressedFrame(file, frame.geometry, {{16, size}, {SIZE_MAX - 2, 0xFFFFFFFF}}, out),
            DecodeStatus::fragmentOutsideFile);
}

TEST(CompressedFrameDispatch, EmptySpanListFailsForEveryDecoder) {
  for (const char* uid :
       {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.80",
        "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"}) {
    DicomFile file;
    file.transferSyntax = uid;
    ByteBuffer out;
    const DecodeStatus status = DecodeCompressedFrame(file, FrameGeometry{2, 2, 1, 16}, {}, out);
    EXPECT_NE(status, DecodeStatus::ok) << uid;
    // RLE's header and the JPEG family's SOI are missing.
    if (std::string(uid).rfind("1.2.840.10008.1.2.4.9", 0) != 0) {
      EXPECT_EQ(status, DecodeStatus::truncated) << uid;
    }
  }
}

TEST(CompressedFrameDispatch, ChoosesTheDecoderByTransferSyntax) {
  const PeerFrame rle = LoadPeerFrame("rle/gray16.dcmtk.dcm");
  const PeerFrame jpeg = LoadPeerFrame("lossless_jpeg/gray16.sv1.dcmtk.dcm");
  ASSERT_EQ(rle.decoded, jpeg.decoded);
  struct Case {
    const char* uid;
    bool rleDecodes;
    bool jpegDecodes;
  };
  // Each syntax reaches its own decoder, which does not read the other's streams; a syntax without
  // a decoder of ours, known or not, reaches none, even where its UID begins like a lossless one.
  const Case cases[] = {
      {"1.2.840.10008.1.2.5", true, false},      {"1.2.840.10008.1.2.4.57", false, true},
      {"1.2.840.10008.1.2.4.70", false, true},   {"1.2.840.10008.1.2.4.80", false, false},
      {"1.2.840.10008.1.2.4.81", false, false},  {"1.2.840.10008.1.2.4.90", false, false},
      {"1.2.840.10008.1.2.4.91", false, false},  {"1.2.840.10008.1.2.4.50", false, false},
      {"1.2.840.10008.1.2.4.58", false, false},  {"1.2.840.10008.1.2.4.57 ", false, false},
      {"1.2.840.10008.1.2.5.1", false, false},   {"1.2.840.10008.1.2.1", false, false},
      {"1.2.840.10008.1.2.4.201", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    for (const PeerFrame* frame : {&rle, &jpeg}) {
      const DicomFile file = StreamFile(c.uid, frame->stream);
      ByteBuffer out;
      const bool decoded =
          DecodeCompressedFrame(file, frame->geometry, {{16, uint32_t(frame->stream.size())}}, out) == DecodeStatus::ok;
      EXPECT_EQ(decoded, frame == &rle ? c.rleDecodes : c.jpegDecodes) << frame->file;
      if (decoded) {
        EXPECT_EQ(out, frame->decoded);
      }
    }
  }
}

}  // namespace
