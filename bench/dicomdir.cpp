// A patient CD's DICOMDIR: 20,000 IMAGE records (one patient, one study, 20 series of 1000) over
// 20,000 small files. The command-line host opening it and listing every entry (the Patients
// tree included, each referenced file looked at) against dcmtk's dcmdump printing it; both whole
// processes, each iteration a fresh one. The ratio ours / dcmdump (lower is better); the peak
// memory (maximum resident set) of each process is its counter peak_mib. With --write-dicomdir
// the program only makes the fixture and prints its path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ratios.h"
#include "support/dicom_writer.h"

// POSIX leaves this declaration to the program; Spawn hands it on so that the child gets our
// environment.
extern char** environ;

namespace {

using testing_dicom::Writer;

// The product, 20,000, is also written out in the benchmark names and the ratio's label, which
// must change with these constants.
constexpr int kSeries = 20;
constexpr int kImagesPerSeries = 1000;

// Created once per process; the process id in the name keeps simultaneous runs apart.
std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto f = std::filesystem::temp_directory_path() / ("quorlith-bench-dicomdir-" + std::to_string(getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// A directory record before layout. Its links are indexes into the record list, since byte offsets
// are known only once all the items have been sized; -1 means no link.
struct Record {
  std::string type;
  std::string file;  // Referenced File ID, components separated by '\'
  int next = -1;     // record indexes
  int lower = -1;
  // Written in the order given, so they must be listed by ascending tag.
  std::vector<std::pair<uint32_t, std::string>> keys;  // (group << 16 | element) in CS/LO/PN/...
};

// Serialises the records as sequence items, turning each link into the file offset found in
// `offsets`, which needs one entry per record. Dicomdir calls it twice, first with zeros to learn
// the sizes.
ByteBuffer RecordItems(const std::vector<Record>& records, const std::vector<uint32_t>& offsets) {
  Writer items;
  for (const Record& r : records) {
    Writer w;
    // An offset of 0 is how a DICOMDIR says that no record follows; the same holds for the lower
    // level below.
    w.UL(0x0004, 0x1400, r.next < 0 ? 0 : offsets[size_t(r.next)]);
    w.US(0x0004, 0x1410, {0xFFFF});
    w.UL(0x0004, 0x1420, r.lower < 0 ? 0 : offsets[size_t(r.lower)]);
    w.Text(0x0004, 0x1430, "CS", r.type);
    if (!r.file.empty()) w.Text(0x0004, 0x1500, "CS", r.file);
    for (const auto& [tag, value] : r.keys) {
      const char* vr = tag == 0x00100010 ? "PN" : tag == 0x00100020 ? "LO" : tag == 0x0020000D ? "UI" : "CS";
      // The shift leaves the group and the cast keeps the low 16 bits: 0x0020000D gives
      // (0020,000D).
      w.Text(uint16_t(tag >> 16), uint16_t(tag), vr, value);
    }
    items.Item(uint32_t(w.bytes.size())).Raw(w.bytes);
  }
  return items.bytes;
}

// Writes the referenced files and the DICOMDIR on the first call, then returns the same path.
const std::filesystem::path& Dicomdir() {
  static const std::filesystem::path path = [] {
    std::vector<Record> records;
    // The lower links count on the push order: patient 0 points to study 1, which points to index
    // 2, where the loop puts the first series.
    records.push_back({"PATIENT", "", -1, 1, {{0x00100010, "Bench^Patient"}, {0x00100020, "B1"}}});
    records.push_back({"STUDY", "", -1, 2, {{0x0020000D, "1.2.3.4"}, {0x00080020, "20240131"}}});
    const ByteBuffer file(320, 0x5A);
    for (int s = 0; s < kSeries; ++s) {
      // Kept as an index because later pushes may reallocate the vector. The first image always
      // lands at series + 1.
      const int series = int(records.size());
      records.push_back({"SERIES", "", -1, series + 1, {{0x00080060, "CT"}, {0x00200011, std::to_string(s + 1)}}});
      char folder[16];
      std::snprintf(folder, sizeof folder, "S%03d", s);
      std::filesystem::create_directories(Folder() / "DATA" / folder);
      for (int i = 0; i < kImagesPerSeries; ++i) {
        char name[16];
        // Eight characters, the most DICOM allows in one component of a file ID.
        std::snprintf(name, sizeof name, "IM%06d", i);
        // The temporary stream closes at the end of the statement, so the files are never open
        // together.
        std::ofstream(Folder() / "DATA" / folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        const int index = int(records.size());
        records.push_back(
            {"IMAGE", std::string("DATA\\") + folder + "\\" + name, i + 1 < kImagesPerSeries ? index + 1 : -1, -1, {}});
      }
      // The next series takes the index the list has now: series 0 is record 2, its images are 3
      // to 1002, and its next link becomes 1003. The last series keeps -1.
      if (s + 1 < kSeries) records[size_t(series)].next = int(records.size());
    }
    // The items' sizes do not depend on the offsets they hold: lay them out once, then fill them in.
    ByteBuffer head = testing_dicom::Preamble("1.2.840.10008.1.2.1");
    Writer top;
    top.Text(0x0004, 0x1130, "CS", "BENCH");
    // Offsets count from the start of the file, so this adds what precedes the first item: the
    // head, the element already in `top`, then two UL elements of 12 bytes, a US of 10 and the
    // 12-byte SQ header. Those are appended only further down; adding or removing one there must
    // change this sum too.
    const uint64_t firstItem = head.size() + top.bytes.size() + 12 + 12 + 10 + 12;
    std::vector<uint32_t> offsets(records.size(), 0);
    ByteBuffer items = RecordItems(records, offsets);
    for (size_t i = 0, at = 0; i < records.size(); ++i) {
      offsets[i] = uint32_t(firstItem + at);
      // Steps over one item: 8 bytes of tag and length, plus the little endian length in bytes 4
      // to 7. A length of 90 moves `at` by 98.
      at += 8 + (uint32_t(items[at + 4]) | uint32_t(items[at + 5]) << 8 | uint32_t(items[at + 6]) << 16 |
                 uint32_t(items[at + 7]) << 24);
    }
    items = RecordItems(records, offsets);
    // The first and the last root record are the same one, as there is a single patient.
    top.UL(0x0004, 0x1200, offsets[0]).UL(0x0004, 0x1202, offsets[0]).US(0x0004, 0x1212, {0});
    top.Header(0x0004, 0x1220, "SQ", uint32_t(items.size())).Raw(items);
    auto p = Folder() / "DICOMDIR";
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.write(reinterpret_cast<const char*>(top.bytes.data()), std::streamsize(top.bytes.size()));
    // The stream is closed as the lambda returns, so the file is complete before a caller gets its
    // path.
    return p;
  }();
  return path;
}

// The host program is expected beside the running benchmark, whatever the working directory.
std::string Host() { return (std::filesystem::canonical("/proc/self/exe").parent_path() / "quorlith").string(); }

// Runs a program once per iteration, its output to /dev/null; its processor time and peak memory
// as counters.
void Spawn(benchmark::State& state, std::vector<std::string> args) {
  double childSeconds = 0;
  long peakKib = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    // posix_spawnp returns an error number, so anything but 0 is a failure and the wait is
    // skipped. A child ended by a signal or with a nonzero status fails as well. wait4 reports the
    // usage of this one child, so peaks of earlier children do not mix in.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("the program failed");
    posix_spawn_file_actions_destroy(&actions);
    childSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB. The counter is the highest peak of all iterations, whereas the
    // processor time is their mean.
    peakKib = std::max(peakKib, usage.ru_maxrss);
  }
  state.counters["child_cpu_ms"] = 1000 * childSeconds / double(state.iterations());
  state.counters["peak_mib"] = double(peakKib) / 1024;
}

const bench::RegisterSubject kSubject{{
    .name = "Dicomdir",
    .target = 0.50,
    .benchmarks =
        [] {
          // Real time is used because this process only waits while the child works, so its own
          // processor time would say little.
          bench::Add("Dicomdir/Ours/ImageRecords20000",
                     [](benchmark::State& s) {
                       // The arguments are evaluated before Spawn starts its timed loop, so
                       // writing the 20,000 files is never measured.
                       Spawn(s, {Host(), "list", Dicomdir().string()});
                     })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
          bench::Add("Dicomdir/Dcmdump/ImageRecords20000",
                     [](benchmark::State& s) {
                       Spawn(s, {"dcmdump", Dicomdir().string()});
                     })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        },
    .prepare =
        [] {
          // Asking for the path here also writes the files if nothing has done so yet.
          std::printf("Dicomdir %s: %ju bytes, %d referenced files\n", Dicomdir().c_str(),
                      uintmax_t(std::filesystem::file_size(Dicomdir())), kSeries * kImagesPerSeries);
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          bench::AddRatio(lines, reporter, "ours/dcmdump DICOMDIR of 20,000 image records (open and listing)",
                          "Dicomdir/Ours/ImageRecords20000", "Dicomdir/Dcmdump/ImageRecords20000");
          return lines;
        },
    .cleanup = [] { std::filesystem::remove_all(Folder()); },
    // --write-dicomdir: makes the fixture, prints its path and leaves it in place (for a profiler).
    .command = [](std::string_view argument) -> std::optional<int> {
      if (argument != "--write-dicomdir") return std::nullopt;
      std::printf("%s\n", Dicomdir().c_str());
      return 0;
    },
}};

}  // namespace
