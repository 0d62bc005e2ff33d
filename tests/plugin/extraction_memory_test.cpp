// The memory one extraction costs, counted through the allocator: every allocation of this test
// program goes through the operator new below, which keeps the bytes in use and their peak. A
// value or stream of any length is copied to its file in pieces, so extracting hundreds of MiB
// costs a few pieces; a deflated data set inflated to its budget costs the budget once, and its
// values are copied out of memory without a copy of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "plugin/exports.h"
#include "plugin/plugin.h"
#include "support/dicom_writer.h"
#include "support/temp_files.h"

namespace {

std::atomic<size_t> bytesInUse{0};
std::atomic<size_t> peakInUse{0};

// A header in front of each block keeps its size (16 bytes: malloc's alignment on both targets).
constexpr size_t kHeader = 16;

void* Counted(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t now = bytesInUse.fetch_add(size) + size;
  size_t peak = peakInUse.load();
  while (now > peak && !peakInUse.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Uncounted(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  bytesInUse.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Counted(size); }
void* operator new[](size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

using testing_files::TempFolder;
using testing_files::U16;

constexpr size_t kMiB = size_t(1) << 20;

// The most one extraction may add to what the open holds (the pieces are 16 MiB).
constexpr size_t kExtractionBudget = 64 * kMiB;

// The peak of bytes in use while `work` runs, above what was in use when it began.
template <class Work>
size_t PeakAbove(Work work) {
  const size_t before = bytesInUse.load();
  peakInUse.store(before);
  work();
  return peakInUse.load() - before;
}

struct Opened {
  ArchiveHandle* handle = nullptr;
  explicit Opened(const std::filesystem::path& path) {
    int result = -1;
    handle = OpenArchiveCore(U16(path), result);
    EXPECT_EQ(result, 0);
  }
  ~Opened() { CloseArchive(handle); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  bool Find(std::u16string_view name, size_t& index) const {
    for (index = 0; index < handle->entries.size(); ++index)
      if (handle->entries.Name(index) == name) return true;
    return false;
  }
  int Process(size_t index, int operation, const std::filesystem::path& destination) {
    handle->currentIndex = index;
    std::u16string path = U16(destination);
    return ProcessFileW(handle, operation, nullptr, path.data());
  }
};

// Writes `parts` one after another, each followed by a hole of its length: the file takes almost
// no disk whatever its size.
void WriteWithHoles(const std::filesystem::path& path, const std::vector<std::pair<ByteBuffer, uint64_t>>& parts) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  uint64_t at = 0;
  for (const auto& [bytes, hole] : parts) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
    at += bytes.size() + hole;
  }
  ASSERT_EQ(ftruncate(fd, off_t(at)), 0);
  close(fd);
}

uint64_t FileSize(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

ByteBuffer Head(const std::filesystem::path& path, size_t count) {
  ByteBuffer bytes(count);
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = fd >= 0 ? read(fd, bytes.data(), count) : -1;
  if (fd >= 0) close(fd);
  bytes.resize(got > 0 ? size_t(got) : 0);
  return bytes;
}

TEST(ExtractionMemory, LargeValuesAndStreamsAreCopiedOutInPieces) {
  // A JPEG file whose private OB value and one-fragment frame are 96 MiB each, all but their first
  // bytes holes; 16384 x 16384 samples keep its pictures from being made at open.
  constexpr uint32_t kLength = 96 * kMiB;
  testing_dicom::Writer w;
  w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2").Text(0x0028, 0x0008, "IS", "1");
  w.US(0x0028, 0x0010, {16384}).US(0x0028, 0x0011, {16384});
  w.US(0x0028, 0x0100, {8}).US(0x0028, 0x0101, {8}).US(0x0028, 0x0102, {7}).US(0x0028, 0x0103, {0});
  w.Text(0x0029, 0x0010, "LO", "VENDOR").Header(0x0029, 0x1010, "OB", kLength);
  const ByteBuffer head = testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.4.50"), w.bytes);
  testing_dicom::Writer pixels;
  pixels.Header(0x7FE0, 0x0010, "OB", testing_dicom::kUndefined).Item(0).Item(kLength).Raw(ByteBuffer{0xFF, 0xD8});
  testing_dicom::Writer end;
  end.SequenceEnd();
  const auto path = TempFolder() / "large_values.dcm";
  WriteWithHoles(path, {{head, kLength}, {pixels.bytes, kLength - 2}, {end.bytes, 0}});

  Opened open(path);
  ASSERT_NE(open.handle, nullptr);
  size_t value = 0, stream = 0;
  ASSERT_TRUE(open.Find(u"Binary\\0029-1010_PrivateData.bin", value));
  ASSERT_TRUE(open.Find(u"Images\\Frame_0001.jpg", stream));
  // The stream entry is the one listed at the fragment's size and its provenance segment.
  for (size_t i = stream; i < open.handle->entries.size(); ++i)
    if (open.handle->entries.Name(i) == u"Images\\Frame_0001.jpg" && !open.handle->entries.At(i).sizeIsEstimate)
      stream = i;
  ASSERT_FALSE(open.handle->entries.At(stream).sizeIsEstimate);

  const auto out = TempFolder() / "large_values.out";
  int result = -1;
  EXPECT_LT(PeakAbove([&] { result = open.Process(value, PK_EXTRACT, out); }), kExtractionBudget);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FileSize(out), kLength);
  EXPECT_LT(PeakAbove([&] { result = open.Process(stream, PK_EXTRACT, out); }), kExtractionBudget);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FileSize(out), open.handle->entries.Size(stream));
  // SOI, then the provenance COM segment, then the rest of the fragment.
  EXPECT_EQ(Head(out, 4), (ByteBuffer{0xFF, 0xD8, 0xFF, 0xFE}));
  EXPECT_LT(PeakAbove([&] { result = open.Process(stream, PK_TEST, out); }), kExtractionBudget);
  EXPECT_EQ(result, 0);
  std::filesystem::remove(out);
}

// RFC 1951 bits for a test stream: header fields from the least significant bit, Huffman codes
// from the most significant one.
struct Bits {
  ByteBuffer bytes;
  int used = 8;
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used == 8) bytes.push_back(0), used = 0;
      bytes.back() |= uint8_t(((value >> i) & 1) << used++);
    }
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  // RFC 1951 3.2.6, the fixed literal/length code.
  void Fixed(int symbol) {
    if (symbol < 144) return Code(uint32_t(0x30 + symbol), 8);
    if (symbol < 256) return Code(uint32_t(0x190 + symbol - 144), 9);
    if (symbol < 280) return Code(uint32_t(symbol - 256), 7);
    Code(uint32_t(0xC0 + symbol - 280), 8);
  }
};

TEST(ExtractionMemory, InflateBombOpensAndExtractsWithinItsBudget) {
  // A deflated data set of a name and an OB value of zeros that inflates to about 320 MiB, past
  // the 256 MiB the open inflates: one fixed block of literals, then matches of 258 at distance 1.
  testing_dicom::Writer data;
  data.Text(0x0010, 0x0010, "PN", "Bomb^Inflate").Header(0x7FE0, 0x0010, "OB", 0xFFFFFFF0u);
  Bits bits;
  bits.Put(1, 1);
  bits.Put(1, 2);
  for (uint8_t b : data.bytes) bits.Fixed(b);
  bits.Fixed(0);
  for (size_t i = 0; i < 320 * kMiB / 258; ++i) {
    bits.Fixed(285);
    bits.Code(0, 5);
  }
  bits.Fixed(256);
  const auto path = testing_files::WriteTemp(
      "inflate_bomb.dcm", testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1.99"), bits.bytes));

  ArchiveHandle* handle = nullptr;
  const size_t openPeak = PeakAbove([&] {
    int result = -1;
    handle = OpenArchiveCore(U16(path), result);
    EXPECT_EQ(result, 0);
  });
  ASSERT_NE(handle, nullptr);
  EXPECT_LT(openPeak, 300 * kMiB);
  EXPECT_GE(handle->file.bytes.size(), 256 * kMiB);

  size_t pixels = 0;
  for (; pixels < handle->entries.size(); ++pixels)
    if (handle->entries.Name(pixels) == u"Images\\PixelData.raw") break;
  ASSERT_LT(pixels, handle->entries.size());
  handle->currentIndex = pixels;
  std::u16string out = U16(TempFolder() / "inflate_bomb.out");
  int result = -1;
  EXPECT_LT(PeakAbove([&] { result = ProcessFileW(handle, PK_TEST, nullptr, out.data()); }), kExtractionBudget);
  EXPECT_EQ(result, 0);
  CloseArchive(handle);
}

}  // namespace
