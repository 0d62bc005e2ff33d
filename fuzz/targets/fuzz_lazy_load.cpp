// The on-demand loader against the whole load: the first two bytes of the input choose how the
// file is read (the first read and the longest, 1 to 256 bytes each: every value lands across the
// ends of reads somewhere), the rest is the file. Both loads must list the same entries with the
// same sizes and the same text, byte for byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive_handle.h"
#include "archive/entry_list.h"
#include "dicom/dicom_file.h"

namespace {

const std::string& Scratch() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/quorlith-fuzz-lazy-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

void Listed(ArchiveHandle& handle, std::vector<std::u16string>& names, std::vector<uint64_t>& sizes,
            std::vector<ByteBuffer>& texts) {
  BuildEntryList(handle);
  for (size_t i = 0; i < handle.entries.size(); ++i) {
    const std::u16string name(handle.entries.Name(i));
    names.push_back(name);
    sizes.push_back(handle.entries.At(i).size);
    ByteBuffer text;
    if (name.ends_with(u".txt") && !handle.entries.Produce(i, text)) __builtin_trap();
    texts.push_back(std::move(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const LoadOptions options{.firstRead = uint64_t(data[0]) + 1, .longestRead = uint64_t(data[1]) + 1};
  data += 2;
  size -= 2;
  const std::string input = Scratch() + "/input.dcm";
  FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::u16string path(input.begin(), input.end());

  ArchiveHandle whole;
  whole.archivePath = path;
  whole.file.bytes.assign(data, data + size);
  whole.file.fileSize = size;
  const bool wholeLoaded = LoadDicomBytes(whole.file);
  ArchiveHandle lazy;
  lazy.archivePath = path;
  const bool lazyLoaded = LoadDicomFile(path, lazy.file, options);
  if (wholeLoaded != lazyLoaded) __builtin_trap();
  if (!wholeLoaded) return 0;
  std::vector<std::u16string> wholeNames, lazyNames;
  std::vector<uint64_t> wholeSizes, lazySizes;
  std::vector<ByteBuffer> wholeTexts, lazyTexts;
  Listed(whole, wholeNames, wholeSizes, wholeTexts);
  Listed(lazy, lazyNames, lazySizes, lazyTexts);
  if (wholeNames != lazyNames || wholeSizes != lazySizes || wholeTexts != lazyTexts) __builtin_trap();
  return 0;
}
