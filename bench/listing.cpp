// LoadDicomFile plus TagsText against dcmtk's dcmdump writing the same file's dump to /dev/null,
// for (a) a data set of about 100,000 small elements in nested sequences and (b) a single 256 MiB
// frame. dcmdump runs as a child process per iteration; it reads the whole file (its default loads
// every value) as LoadDicomFile does. The ratio ours / dcmdump (lower is better).
#include "listing/listing.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dicom/dicom_file.h"
#include "ratios.h"
#include "support/dicom_writer.h"

// POSIX leaves it to the program to declare this variable. It is passed on so that the child runs
// with our environment.
extern char** environ;

namespace {

using testing_dicom::kUndefined;
using testing_dicom::Writer;

// The process id in the name gives simultaneous runs separate folders. The folder is created on
// the first call and the path is kept, so later calls only return it.
std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto f = std::filesystem::temp_directory_path() / ("quorlith-bench-listing-" + std::to_string(getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// Writes the head, then zeroTail zero bytes from a 1 MiB block, so a huge frame never has to be
// held in memory. The last block is cut to what is left, and a tail of 0 writes the head alone.
void WriteFile(const std::filesystem::path& path, const ByteBuffer& head, uint64_t zeroTail) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  std::string zeros(1 << 20, '\0');
  for (uint64_t left = zeroTail; left > 0;) {
    uint64_t n = left < zeros.size() ? left : zeros.size();
    out.write(zeros.data(), std::streamsize(n));
    left -= n;
  }
}

// A structured report's worth of content items: every item holds eleven elements and a code
// sequence of three, so 7143 items give about 100,000 elements.
const std::filesystem::path& ManyElementsFile() {
  // Written once, on the first call; later calls return the path of the existing file.
  static const std::filesystem::path path = [] {
    Writer w;
    w.Text(0x0008, 0x0005, "CS", "ISO_IR 100");
    w.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.33");
    w.Text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.1055.1.20261216.1");
    w.Text(0x0008, 0x0060, "CS", "SR");
    // The byte 0xFC is u-umlaut in the ISO_IR 100 character set declared above, so the listing
    // meets text that is not plain ASCII. The escape ends at the l, which is not a hex digit.
    w.Text(0x0010, 0x0010, "PN", "M\xFCller^Hans");
    w.Text(0x0010, 0x0020, "LO", "PID0001");
    // With undefined length, the sequence ends only at its delimiter, so each Item and Header call
    // here needs its matching ItemEnd or SequenceEnd, innermost first.
    w.Header(0x0040, 0xA730, "SQ", kUndefined);
    // Each pass writes 11 + 3 = 14 elements, so 7143 passes give 100,002, besides the seven
    // elements outside the items.
    for (int i = 0; i < 7143; ++i) {
      w.Item();
      w.Text(0x0008, 0x0060, "CS", "SR");
      w.Text(0x0008, 0x0100, "SH", "121071");
      w.Text(0x0008, 0x0102, "SH", "DCM");
      w.Text(0x0008, 0x0104, "LO", "Finding");
      w.Text(0x0020, 0x0013, "IS", std::to_string(i));
      w.US(0x0028, 0x0010, {512});
      w.Text(0x0040, 0xA010, "CS", "CONTAINS");
      w.Text(0x0040, 0xA040, "CS", "TEXT");
      w.Header(0x0040, 0xA043, "SQ", kUndefined).Item();
      w.Text(0x0008, 0x0100, "SH", "T-28000").Text(0x0008, 0x0102, "SH", "SRT").Text(0x0008, 0x0104, "LO", "Lung");
      w.ItemEnd().SequenceEnd();
      w.Text(0x0040, 0xA160, "UT", "No focal lesion.\r\nSmall nodule in the right upper lobe, 4 mm.");
      // The backslash separates values in DICOM, so this element holds three decimal numbers.
      w.Text(0x0040, 0xA30A, "DS", "1.5\\2.25\\-3e2");
      w.ItemEnd();
    }
    w.SequenceEnd();
    auto p = Folder() / "many_elements.dcm";
    WriteFile(p, testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), w.bytes), 0);
    return p;
  }();
  return path;
}

// One 16-bit frame of 16384 x 8192 pixels: 256 MiB of pixel data.
const std::filesystem::path& LargeFrameFile() {
  static const std::filesystem::path path = [] {
    constexpr uint32_t kRows = 8192, kColumns = 16384;
    Writer w;
    w.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    w.Text(0x0008, 0x0060, "CS", "OT");
    w.US(0x0028, 0x0002, {1});
    w.Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    w.US(0x0028, 0x0010, {uint16_t(kRows)});
    w.US(0x0028, 0x0011, {uint16_t(kColumns)});
    w.US(0x0028, 0x0100, {16}).US(0x0028, 0x0101, {16}).US(0x0028, 0x0102, {15}).US(0x0028, 0x0103, {0});
    // Computed in 64 bits and narrowed only for the header: 8192 * 16384 * 2 = 268,435,456 fits
    // the 32-bit length field.
    uint64_t pixelBytes = uint64_t(kRows) * kColumns * 2;
    w.Header(0x7FE0, 0x0010, "OW", uint32_t(pixelBytes));
    auto p = Folder() / "large_frame.dcm";
    // The head ends with the pixel element's header, and the zero tail is its value. The tail must
    // therefore be exactly as long as the length written there.
    WriteFile(p, testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), w.bytes), pixelBytes);
    return p;
  }();
  return path;
}

// Widens byte by byte, which gives the right UTF-16 only for ASCII paths.
std::u16string Path16(const std::filesystem::path& p) {
  std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

// Times loading and listing together. The file object is new in each iteration, so no loaded data
// carries over, and freeing it is measured too.
void Ours(benchmark::State& state, const std::filesystem::path& path) {
  std::u16string path16 = Path16(path);
  size_t characters = 0;
  for (auto _ : state) {
    DicomFile file;
    if (!LoadDicomFile(path16, file)) state.SkipWithError("not loaded");
    std::u16string text = TagsText(file, path16);
    characters = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // The length of the last text in UTF-16 units, reported so that a change in the amount of output
  // shows next to the time.
  state.counters["characters"] = double(characters);
}

// Loading alone, to show how the time of Ours divides between reading and listing.
void LoadOnly(benchmark::State& state, const std::filesystem::path& path) {
  std::u16string path16 = Path16(path);
  for (auto _ : state) {
    DicomFile file;
    if (!LoadDicomFile(path16, file)) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(file.bytes.data());
  }
}

// Starts dcmdump directly, without a shell, and waits for it in each iteration, so process
// start-up is part of its time.
void Dcmdump(benchmark::State& state, const std::filesystem::path& path) {
  std::string file = path.string();
  double childSeconds = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null, so the speed of a terminal or pipe does not enter the
    // measurement.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The argument array takes non-const pointers, hence the local char array and the std::string
    // copy of the path.
    char program[] = "dcmdump";
    char* argv[] = {program, file.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    // posix_spawnp looks the program up in PATH. wait4 reaps this very child and returns its own
    // resource usage, and anything but a normal exit with status 0 counts as a failure.
    if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0 || wait4(pid, &status, 0, &usage) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("dcmdump failed");
    posix_spawn_file_actions_destroy(&actions);
    // Adds user and system time, whole seconds and microseconds apart: 1.2 s user and 0.3 s system
    // add 1.5.
    childSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  // The child's processor time, which the benchmark's own CPU column cannot see; on a busy
  // machine it compares more fairly with our CPU time than the wall-clock times do.
  state.counters["child_cpu_ms"] = 1000 * childSeconds / double(state.iterations());
}

const bench::RegisterSubject kSubject{{
    .name = "Listing",
    .target = 1.00,
    .benchmarks =
        [] {
          // Both sides use wall-clock time, since dcmdump's work runs in another process and would
          // hardly show in our CPU time.
          bench::Add("Listing/Ours/ManyElements", [](benchmark::State& s) { Ours(s, ManyElementsFile()); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
          bench::Add("Listing/Dcmdump/ManyElements", [](benchmark::State& s) { Dcmdump(s, ManyElementsFile()); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
          // The iteration count is fixed at 8 for the large frame, where a single pass already
          // handles 256 MiB.
          bench::Add("Listing/Ours/LargeFrame", [](benchmark::State& s) { Ours(s, LargeFrameFile()); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->Iterations(8);
          bench::Add("Listing/Dcmdump/LargeFrame", [](benchmark::State& s) { Dcmdump(s, LargeFrameFile()); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->Iterations(8);
          bench::Add("Listing/LoadOnly/ManyElements", [](benchmark::State& s) { LoadOnly(s, ManyElementsFile()); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
          bench::Add("Listing/LoadOnly/LargeFrame", [](benchmark::State& s) { LoadOnly(s, LargeFrameFile()); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->Iterations(8);
        },
    .prepare =
        [] {
          // Asking for the paths creates both files, so the writing is over before the timed loops
          // start. The sizes are cast to uintmax_t because %ju expects that type.
          std::printf("Listing (a) %s: %ju bytes\nListing (b) %s: %ju bytes\n", ManyElementsFile().c_str(),
                      uintmax_t(std::filesystem::file_size(ManyElementsFile())), LargeFrameFile().c_str(),
                      uintmax_t(std::filesystem::file_size(LargeFrameFile())));
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          // The subject is the last part of the registered names, so it must be spelled as in the
          // list above. LoadOnly has no peer and enters no ratio.
          for (const std::string subject : {"ManyElements", "LargeFrame"})
            bench::AddRatio(lines, reporter, "ours/dcmdump " + subject + " (open and Tags.txt)",
                            "Listing/Ours/" + subject, "Listing/Dcmdump/" + subject);
          return lines;
        },
    .cleanup = [] { std::filesystem::remove_all(Folder()); },
    .command = {},
}};

}  // namespace
