// The pictures made while an archive opens are shared out over several threads: the listing, the
// sizes and every entry's bytes are the same as when one thread makes them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "archive/entry_list.h"
#include "base/thread_budget.h"
#include "codecs/jpeg2000/workers.h"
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

// Restores the machine's thread counts when a test ends, whatever it set. The thread budget follows
// the open threads, so that many threads are really at work on a machine with fewer cores.
struct ThreadLimit {
  explicit ThreadLimit(int32_t limit) {
    SetOpenThreadLimit(limit);
    SetThreadBudgetLimit(limit);
  }
  ~ThreadLimit() {
    SetOpenThreadLimit(0);
    SetThreadBudgetLimit(0);
  }
};

struct FrameSize {
  uint16_t rows = 23, columns = 37, bits = 8, samples = 1;
  const char* photometric = "MONOCHROME2";
};

// JPEG 2000 frames of 37 x 23 8-bit grey samples (or `size`), each coded differently; `junk` frames in
// between hold no codestream at all and must leave the listing on any number of threads.
ByteBuffer Jpeg2000Frames(const std::vector<std::string>& codestreams, size_t junkEvery, FrameSize size = {}) {
  std::vector<ByteBuffer> fragments;
  for (size_t i = 0; i < codestreams.size(); ++i) {
    if (junkEvery && i % junkEvery == junkEvery - 1) fragments.push_back(ByteBuffer(64, 0x5A));
    fragments.push_back(ReadData("jpeg2000/" + codestreams[i]));
  }
  Writer w;
  w.US(0x0028, 0x0002, {size.samples}).Text(0x0028, 0x0004, "CS", size.photometric);
  if (size.samples > 1) w.US(0x0028, 0x0006, {0});
  w.Text(0x0028, 0x0008, "IS", std::to_string(fragments.size()));
  const uint16_t allocated = size.bits <= 8 ? 8 : 16;
  w.US(0x0028, 0x0010, {size.rows}).US(0x0028, 0x0011, {size.columns});
  w.US(0x0028, 0x0100, {allocated}).US(0x0028, 0x0101, {size.bits});
  w.US(0x0028, 0x0102, {uint16_t(size.bits - 1)}).US(0x0028, 0x0103, {0});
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

// The most threads of this process alive at once while `work` runs, beyond those before it, as the
// kernel lists them (Linux), whatever started them; -1 where they cannot be counted.
template <class Work>
int32_t ExtraThreadsDuring(Work work) {
#ifdef __linux__
  auto live = [] {
    std::error_code error;
    int32_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
      ++n;
    return n;
  };
  std::atomic<bool> stop{false};
  std::atomic<int32_t> most{0};
  std::atomic<bool> watching{false};
  std::thread watcher([&] {
    watching = true;
    while (!stop) most = std::max(most.load(), live());
  });
  while (!watching) std::this_thread::yield();
  const int32_t before = live();  // the watcher included
  work();
  stop = true;
  watcher.join();
  return std::max(0, most.load() - before);
#else
  work();
  return -1;
#endif
}

// Opens the file under the thread limits in force.
std::unique_ptr<ArchiveHandle> Open(const ByteBuffer& bytes) {
  auto handle = std::make_unique<ArchiveHandle>();
  handle->archivePath = u"C:\\data\\frames.dcm";
  handle->file.bytes = bytes;
  handle->file.fileSize = bytes.size();
  EXPECT_TRUE(LoadDicomBytes(handle->file));
  BuildEntryList(*handle);
  return handle;
}

std::unique_ptr<ArchiveHandle> OpenWith(const ByteBuffer& bytes, int32_t threads) {
  ThreadLimit limit(threads);
  return Open(bytes);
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

// Each opening thread decodes its frames with helpers of its own: both kinds take them from one
// budget, so the helpers at work never pass it, whatever the two limits ask for, and the pictures
// stay those of one thread. None is left once the open returns.
TEST(OpenThreads, OpenThreadsAndFrameDecodersShareOneBudget) {
  // 288 x 256 colour frames: each decode shares its code-blocks and wavelet passes out over its helpers.
  const ByteBuffer bytes =
      Jpeg2000Frames(std::vector<std::string>(4, "rgb8_97_large.j2k"), 0, FrameSize{256, 288, 8, 3, "YBR_ICT"});
  struct Restore {
    ~Restore() {
      jpeg2000::SetThreadLimit(0);
      SetThreadBudgetLimit(0);
    }
  } restore;
  jpeg2000::SetThreadLimit(1);
  const auto one = OpenWith(bytes, 1);
  ASSERT_GE(one->entries.size(), 12u);
  const struct {
    int32_t budget, open, decoder;
    bool helpersAtWork;  // whether some helper must have been granted
  } kCases[] = {{1, 4, 8, false}, {2, 4, 4, true}, {2, 1, 8, true}, {3, 2, 8, true},
                {4, 8, 2, true},  {4, 1, 4, true}, {8, 8, 8, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "budget " << c.budget << ", open " << c.open << ", decoder " << c.decoder);
    jpeg2000::SetThreadLimit(c.decoder);
    SetOpenThreadLimit(c.open);
    SetThreadBudgetLimit(c.budget);
    ResetHelperThreadsPeak();
    std::unique_ptr<ArchiveHandle> handle;
    const int32_t extra = ExtraThreadsDuring([&] { handle = Open(bytes); });
    EXPECT_LE(extra, c.budget - 1);
    EXPECT_EQ(HelperThreadsInUse(), 0);
    EXPECT_LE(HelperThreadsPeak(), c.budget - 1);
    if (c.helpersAtWork) {
      EXPECT_GE(HelperThreadsPeak(), 1);
    }
    ASSERT_EQ(handle->entries.size(), one->entries.size());
    for (size_t i = 0; i < one->entries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(handle->entries.Name(i), one->entries.Name(i));
      ASSERT_EQ(handle->entries.IsCached(i), one->entries.IsCached(i));
      ByteBuffer a, b;
      ASSERT_EQ(handle->entries.Produce(i, a), one->entries.Produce(i, b));
      EXPECT_EQ(a, b);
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
