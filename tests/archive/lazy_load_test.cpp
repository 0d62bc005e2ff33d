// The open reads a file on demand: headers and kept values as the parse reaches them, bulk values
// left in the file. Whatever the reads' sizes, the listing is the one the same bytes give when
// they are loaded whole: every fixture and every fuzz seed, listed both ways, with reads of 1, 7
// and 4096 bytes and the default growth, must give the same entries, the same sizes and the same
// text, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_handle.h"
#include "archive/entry_list.h"
#include "dicom/dicom_file.h"
#include "support/dicom_writer.h"
#include "support/temp_files.h"

namespace {

using testing_files::ReadAll;
using testing_files::U16;
using testing_files::WriteTemp;

struct Listing {
  bool loaded = false;
  std::vector<std::u16string> names;
  std::vector<uint64_t> sizes;
  std::vector<ByteBuffer> texts;  // the bytes of every .txt entry, empty for the others
};

Listing List(ArchiveHandle& handle, bool loaded) {
  Listing out;
  out.loaded = loaded;
  if (!loaded) return out;
  BuildEntryList(handle);
  for (size_t i = 0; i < handle.entries.size(); ++i) {
    const std::u16string name(handle.entries.Name(i));
    out.names.push_back(name);
    out.sizes.push_back(handle.entries.At(i).size);
    ByteBuffer text;
    if (name.ends_with(u".txt")) {
      EXPECT_TRUE(handle.entries.Produce(i, text)) << std::string(name.begin(), name.end());
    }
    out.texts.push_back(std::move(text));
  }
  return out;
}

Listing Whole(const std::filesystem::path& path) {
  ArchiveHandle handle;
  handle.archivePath = U16(path);
  handle.file.bytes = ReadAll(path);
  handle.file.fileSize = handle.file.bytes.size();
  const bool loaded = !handle.file.bytes.empty() && LoadDicomBytes(handle.file);
  return List(handle, loaded);
}

Listing OnDemand(const std::filesystem::path& path, const LoadOptions& options) {
  ArchiveHandle handle;
  handle.archivePath = U16(path);
  const bool loaded = LoadDicomFile(U16(path), handle.file, options);
  return List(handle, loaded);
}

// The first difference between two listings of one file, or empty when they agree.
std::string Difference(const Listing& whole, const Listing& lazy) {
  if (whole.loaded != lazy.loaded) return whole.loaded ? "not loaded on demand" : "loaded only on demand";
  if (whole.names != lazy.names) return "entry names differ";
  for (size_t i = 0; i < whole.names.size(); ++i) {
    const std::string name(whole.names[i].begin(), whole.names[i].end());
    if (whole.sizes[i] != lazy.sizes[i])
      return name + ": size " + std::to_string(whole.sizes[i]) + " whole, " + std::to_string(lazy.sizes[i]);
    if (whole.texts[i] != lazy.texts[i]) {
      const ByteBuffer& a = whole.texts[i];
      const ByteBuffer& b = lazy.texts[i];
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      return name + ": text differs at byte " + std::to_string(at);
    }
  }
  return {};
}

const std::vector<LoadOptions>& ReadSizes() {
  static const std::vector<LoadOptions> sizes = {
      {.firstRead = 1, .longestRead = 1},
      {.firstRead = 7, .longestRead = 7},
      {.firstRead = 4096, .longestRead = 4096},
      {},
  };
  return sizes;
}

std::string Describe(const LoadOptions& o) {
  return "reads of " + std::to_string(o.firstRead) + (o.longestRead != o.firstRead ? " growing" : "");
}

void ExpectSameBothWays(const std::filesystem::path& path) {
  const Listing whole = Whole(path);
  for (const LoadOptions& options : ReadSizes()) {
    const std::string difference = Difference(whole, OnDemand(path, options));
    EXPECT_TRUE(difference.empty()) << path.string() << ", " << Describe(options) << ": " << difference;
  }
}

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Text values of the kinds the listing shows whole (LO, IS, DS, UI, PN), a short binary value, and
// a fragment, at the top level and two items deep, each placed so that it crosses offset 4096, the
// end of the first read: a value that lost the bytes behind the end of a read shows here.
ByteBuffer ValuesAcrossTheFirstRead(uint32_t shift) {
  testing_dicom::Writer w;
  w.Text(0x0008, 0x0060, "CS", "CT");
  // Padding to bring the values up to the edge.
  w.Text(0x0009, 0x0010, "LO", "PADDING");
  w.Bytes(0x0009, 0x1010, "OB", ByteBuffer(3500 + shift, 0x5A));
  w.Text(0x0010, 0x0010, "PN", "Doe^Jane^^Dr.^PhD");
  w.Text(0x0010, 0x0020, "LO", "PATIENT-ID-0123456789");
  w.Text(0x0018, 0x0050, "DS", "0.6250000000000000");
  w.Text(0x0020, 0x0013, "IS", "1234567890");
  w.Text(0x0020, 0x0032, "DS", "99.5000\\-301.500\\-159.000");
  w.Text(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.8.498.12345678901234567890");
  // Per-frame functional groups, two frames: items of undefined length holding a sequence.
  w.Header(0x5200, 0x9230, "SQ", testing_dicom::kUndefined);
  for (int frame = 0; frame < 2; ++frame) {
    w.Item().Header(0x0020, 0x9113, "SQ", testing_dicom::kUndefined).Item();
    w.Text(0x0020, 0x0032, "DS", "12.25\\-301.500\\-159.000");
    w.Text(0x0008, 0x0104, "LO", "A code meaning long enough to cross an edge");
    w.ItemEnd().SequenceEnd().ItemEnd();
  }
  w.SequenceEnd();
  w.Bytes(0x0029, 0x1010, "OB", ByteBuffer(200, 0x11));
  return testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), w.bytes);
}

TEST(LazyLoad, ValuesAcrossTheEndOfAReadAreListedWhole) {
  // Shifted two bytes at a time, each value crosses the edge at some shift.
  for (uint32_t shift = 0; shift < 640; shift += 2) {
    const auto path = WriteTemp("edge.dcm", ValuesAcrossTheFirstRead(shift));
    ExpectSameBothWays(path);
    const Listing lazy = OnDemand(path, LoadOptions{});
    ASSERT_FALSE(lazy.texts.empty());
    const std::string tags(lazy.texts[0].begin(), lazy.texts[0].end());
    ASSERT_NE(tags.find("99.5000\\-301.500\\-159.000"), std::string::npos) << "shift " << shift;
    ASSERT_NE(tags.find("A code meaning long enough to cross an edge"), std::string::npos) << "shift " << shift;
    if (HasFailure()) break;
  }
}

// The pictures made at open are made on several threads: every fixture and every fuzz seed, opened
// with one thread and with four, gives the same entries, sizes, cached flags and cached bytes.
TEST(LazyLoad, EveryFileOpensTheSameOnOneThreadAndOnMany) {
  struct Opened {
    std::vector<std::u16string> names;
    std::vector<uint64_t> sizes;
    std::vector<ByteBuffer> cached;
  };
  const auto open = [](const std::filesystem::path& path, int32_t threads) {
    SetOpenThreadLimit(threads);
    ArchiveHandle handle;
    handle.archivePath = U16(path);
    Opened out;
    if (!LoadDicomFile(U16(path), handle.file)) return out;
    BuildEntryList(handle);
    for (size_t i = 0; i < handle.entries.size(); ++i) {
      out.names.emplace_back(handle.entries.Name(i));
      out.sizes.push_back(handle.entries.At(i).size);
      ByteBuffer bytes;
      if (handle.entries.IsCached(i)) {
        EXPECT_TRUE(handle.entries.Produce(i, bytes));
      }
      out.cached.push_back(std::move(bytes));
    }
    return out;
  };
  const std::filesystem::path corpus = std::filesystem::path(QUORLITH_TEST_DATA) / ".." / ".." / "fuzz" / "corpus";
  for (const auto& root : {std::filesystem::path(QUORLITH_TEST_DATA), corpus}) {
    for (const auto& path : FilesUnder(root)) {
      const Opened one = open(path, 1);
      const Opened many = open(path, 4);
      EXPECT_TRUE(one.names == many.names && one.sizes == many.sizes && one.cached == many.cached) << path.string();
    }
  }
  SetOpenThreadLimit(0);
}

TEST(LazyLoad, EveryFixtureListsAsWhenLoadedWhole) {
  for (const auto& path : FilesUnder(QUORLITH_TEST_DATA)) ExpectSameBothWays(path);
}

TEST(LazyLoad, EveryFuzzSeedListsAsWhenLoadedWhole) {
  const std::filesystem::path corpus = std::filesystem::path(QUORLITH_TEST_DATA) / ".." / ".." / "fuzz" / "corpus";
  for (const auto& path : FilesUnder(corpus)) ExpectSameBothWays(path);
}

}  // namespace
