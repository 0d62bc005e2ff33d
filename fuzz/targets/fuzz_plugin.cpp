// The whole plug-in through its exports, as the file manager drives it: the input is written to a
// file, opened, every entry is tested and extracted into a scratch folder, and the archive closed.
// Pictures listed above 16 MiB are walked but not made: a few bytes may legitimately declare a
// frame of up to 2^28 samples, whose decode and encodings are long but linear work (the decoders'
// own targets cover the same code at up to 1024 x 1024).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "plugin/exports.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const std::string& Scratch() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/quorlith-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = Scratch() + "/input.dcm";
  FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::u16string path = Wide(input);
  CanYouHandleThisFileW(path.data());
  tOpenArchiveDataW open{};
  open.ArcName = path.data();
  WcxHandle handle = OpenArchiveW(&open);
  if (!handle) return 0;
  static tHeaderDataExW header;
  std::u16string destination = Wide(Scratch() + "/entry.out");
  constexpr uint64_t kLargestMade = 16 << 20;
  for (int guard = 0; guard < 100000 && ReadHeaderExW(handle, &header) == 0; ++guard) {
    const uint64_t size = uint64_t(header.UnpSize) | uint64_t(header.UnpSizeHigh) << 32;
    if (size > kLargestMade) {
      ProcessFileW(handle, PK_SKIP, nullptr, nullptr);
      continue;
    }
    ProcessFileW(handle, PK_TEST, nullptr, nullptr);
    ProcessFileW(handle, PK_EXTRACT, nullptr, destination.data());
  }
  CloseArchive(handle);
  return 0;
}
