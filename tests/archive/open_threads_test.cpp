// The pictures made while an archive opens are shared out over several threads: the listing, the
// sizes and every entry's bytes are the same as when one thread makes them all.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "support/dicom_writer.h"

namespace {

using testing_dicom::Concat;
using testing_dicom::EncapsulatedPixelData;
using testing_dicom::Preamble;
using testing_dicom::Writer;

ByteBuffer ReadData(const std::string& name) {
  std::ifstream in(std::string(QUORLITH_TEST_DATA) + "/" + name, std::ios::binary);
  return ByteBuffer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Restores the machine's thread count when a test ends, whatever it set.
struct ThreadLimit {
  explicit ThreadLimit(int32_t limit) { SetOpenThreadLimit(limit); }
  ~ThreadLimit() { SetOpenThreadLimit(0); }
};

// JPEG 2000 frames of 37 x 23 8-bit samples, each coded differently; `junk` frames in between hold
// no codestream at all and must leave the listing on any number of threads.
ByteBuffer Jpeg2000Frames(const std::vector<std::string>& codestreams, size_t junkEvery) {
  std::vector<ByteBuffer> fragments;
  for (size_t i = 0; i < codestreams.size(); ++i) {
    if (junkEvery && i % junkEvery == junkEvery - 1) fragments.push_back(ByteBuffer(64, 0x5A));
    fragments.push_back(ReadData("jpeg2000/" + codestreams[i]));
  }
  Writer w;
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.Text(0x0028, 0x0008, "IS", std::to_string(fragments.size()));
  w.US(0x0028, 0x0010, {23}).US(0x0028, 0x0011, {37}).US(0x0028, 0x0100, {8}).US(0x0028, 0x0101, {8});
  w.US(0x0028, 0x0102, {7}).US(0x0028, 0x0103, {0});
  std::vector<uint32_t> offsets;
  uint32_t at = 0;
  for (const ByteBuffer& f : fragments) {
    offsets.push_back(at);
    at += uint32_t(8 + f.size());
  }
  EncapsulatedPixelData(w, offsets, fragments);
  return Concat(Preamble("1.2.840.10008.1.2.4.90"), w.bytes);
}

// Native 16-bit frames, each its own ramp, so that a frame made for the wrong entry shows.
ByteBuffer NativeFrames(int frames, int rows, int columns) {
  Writer w;
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.Text(0x0028, 0x0008, "IS", std::to_string(frames));
  w.US(0x0028, 0x0010, {uint16_t(rows)}).US(0x0028, 0x0011, {uint16_t(columns)});
  w.US(0x0028, 0x0100, {16}).US(0x0028, 0x0101, {16}).US(0x0028, 0x0102, {15}).US(0x0028, 0x0103, {0});
  ByteBuffer pixels;
  for (int f = 0; f < frames; ++f)
    for (int i = 0; i < rows * columns; ++i) {
      const uint16_t v = uint16_t((i * (f + 1) * 37) & 0xFFFF);
      pixels.push_back(uint8_t(v & 0xFF));
      pixels.push_back(uint8_t(v >> 8));
    }
  w.Bytes(0x7FE0, 0x0010, "OW", pixels);
  return Concat(Preamble("1.2.840.10008.1.2.1"), w.bytes);
}

std::unique_ptr<ArchiveHandle> OpenWith(const ByteBuffer& bytes, int32_t threads) {
  ThreadLimit limit(threads);
  auto handle = std::make_unique<ArchiveHandle>();
  handle->archivePath = u"C:\\data\\frames.dcm";
  handle->file.bytes = bytes;
  handle->file.fileSize = bytes.size();
  EXPECT_TRUE(LoadDicomBytes(handle->file));
  BuildEntryList(*handle);
  return handle;
}

struct FileCase {
  const char* what;
  ByteBuffer (*make)();
  size_t minimumMade;  // entries made at open: the case does exercise the threads
};

const FileCase kCases[] = {
    {"JPEG 2000, eight frames",
     [] {
       return Jpeg2000Frames({"gray8_97.j2k", "gray8_97_lossy.j2k", "gray8_allmodes.j2k", "gray8_bypass.j2k",
                              "gray8_reset.j2k", "gray8_lrcp.j2k", "gray8_tileparts.j2k", "gray8_block_4x4.j2k"},
                             0);
     },
     16},
    {"JPEG 2000, undecodable frames among good ones",
     [] {
       return Jpeg2000Frames({"gray8_97.j2k", "gray8_97_lossy.j2k", "gray8_allmodes.j2k", "gray8_bypass.j2k",
                              "gray8_sop_eph.j2k", "gray8_segmark.j2k"},
                             2);
     },
     12},
    {"RLE, dcmtk", [] { return ReadData("rle/multiframe16.dcmtk.dcm"); }, 4},
    {"RLE, GDCM", [] { return ReadData("rle/multiframe16.gdcm.dcm"); }, 4},
    {"JPEG extended, multi-frame", [] { return ReadData("jpeg_dct/multi12.extended.dcmtk.dcm"); }, 2},
    {"native, sixteen frames", [] { return NativeFrames(16, 19, 23); }, 32},
    {"JPEG 2000 single frame", [] { return ReadData("e2e/sample_j2k_lossless.dcm"); }, 2},
};

TEST(OpenThreads, ManyThreadsListAndMakeWhatOneThreadDoes) {
  for (const FileCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const ByteBuffer bytes = c.make();
    ASSERT_FALSE(bytes.empty());
    const auto one = OpenWith(bytes, 1);
    size_t made = 0;
    for (size_t i = 0; i < one->entries.size(); ++i) made += one->entries.IsCached(i) ? 1 : 0;
    EXPECT_GE(made, c.minimumMade);
    for (int32_t threads : {2, 3, 4, 8}) {
      SCOPED_TRACE(threads);
      const auto many = OpenWith(bytes, threads);
      ASSERT_EQ(many->entries.size(), one->entries.size());
      for (size_t i = 0; i < one->entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(many->entries.Name(i), one->entries.Name(i));
        EXPECT_EQ(many->entries.Size(i), one->entries.Size(i));
        EXPECT_EQ(many->entries.At(i).sizeIsEstimate, one->entries.At(i).sizeIsEstimate);
        ASSERT_EQ(many->entries.IsCached(i), one->entries.IsCached(i));
        ByteBuffer a, b;
        ASSERT_EQ(many->entries.Produce(i, a), one->entries.Produce(i, b));
        EXPECT_EQ(a, b);
      }
    }
  }
}

TEST(OpenThreads, UndecodableFramesLeaveTheListingOnEveryThreadCount) {
  const ByteBuffer bytes = Jpeg2000Frames({"gray8_97.j2k", "gray8_allmodes.j2k", "gray8_bypass.j2k"}, 1);
  for (int32_t threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    const auto handle = OpenWith(bytes, threads);
    std::vector<std::u16string> pictures;
    for (size_t i = 0; i < handle->entries.size(); ++i) {
      const std::u16string name = handle->entries.Name(i);
      if (name.size() > 4 && (name.ends_with(u".png") || name.ends_with(u".jpg"))) pictures.push_back(name);
    }
    // Frames 1, 3 and 5 are junk: only the pictures of 2, 4 and 6 are listed.
    EXPECT_EQ(pictures, (std::vector<std::u16string>{u"Images\\Frame_0002.png", u"Images\\Frame_0002.jpg",
                                                     u"Images\\Frame_0004.png", u"Images\\Frame_0004.jpg",
                                                     u"Images\\Frame_0006.png", u"Images\\Frame_0006.jpg"}));
  }
}

// Pictures whose bitmap is never made (each rendered once, whatever the threads) leave the listing;
// one whose rendering runs out of memory fails the whole open, as on one thread, with every helper
// joined (a helper left running would end the test program).
TEST(OpenThreads, FailuresAndAllocationFailuresComeBackFromTheHelpers) {
  constexpr int kPictures = 8;
  const struct {
    int throwing;  // the picture whose rendering throws, or -1
    int32_t threads;
  } kCases[] = {{-1, 1}, {-1, 2}, {-1, 4}, {0, 1}, {0, 4}, {3, 2}, {3, 4}, {7, 3}, {7, 8}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "throwing " << c.throwing << ", threads " << c.threads);
    ThreadLimit limit(c.threads);
    ArchiveHandle handle;
    handle.archivePath = u"C:\\data\\frames.dcm";
    std::atomic<int> calls{0};
    for (int p = 0; p < kPictures; ++p) {
      EntryProducer bitmap = [&calls, p, throwing = c.throwing](ByteBuffer&) -> bool {
        ++calls;
        if (p == throwing) throw std::bad_alloc();
        return false;
      };
      AddImageEntryPair(handle, u"Images\\Frame_000" + std::u16string(1, char16_t(u'1' + p)), 100, bitmap, p);
    }
    ASSERT_EQ(handle.entries.size(), size_t(2 * kPictures));
    if (c.throwing >= 0) {
      EXPECT_THROW(PreproduceEstimatedEntries(handle), std::bad_alloc);
      EXPECT_LE(calls.load(), kPictures);
    } else {
      PreproduceEstimatedEntries(handle);
      EXPECT_EQ(calls.load(), kPictures);
      EXPECT_EQ(handle.entries.size(), 0u);
    }
  }
}

TEST(OpenThreads, TheLimitIsHeldToItsBounds) {
  const struct {
    int32_t set;
    int32_t expected;
  } kLimits[] = {{1, 1}, {2, 2}, {8, kMaxOpenThreads}, {1000, kMaxOpenThreads}};
  for (const auto& l : kLimits) {
    ThreadLimit limit(l.set);
    EXPECT_EQ(OpenThreadCount(), l.expected) << l.set;
  }
  ThreadLimit machine(0);
  EXPECT_GE(OpenThreadCount(), 1);
  EXPECT_LE(OpenThreadCount(), kMaxOpenThreads);
}

}  // namespace
