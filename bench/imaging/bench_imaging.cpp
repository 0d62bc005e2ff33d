// Picture making against dcmtk's dcmj2pnm, in one run, on two files made at start-up: a 512 x 512
// CT frame of 16-bit MONOCHROME2 samples and a 2048 x 2048 8-bit RGB frame. Ours: the whole open
// (load, listing, PNG and JPEG made at open), and load + render + PNG alone; the peer: dcmj2pnm
// writing a PNG of the frame, run as a subprocess. Prints the ratios ours / dcmj2pnm (lower is better).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "archive/archive_handle.h"
#include "imaging/encode_image.h"
#include "imaging/provenance.h"
#include "imaging/render_frame.h"
#include "platform/platform.h"
#include "support/dicom_writer.h"

namespace {

using testing_dicom::Writer;

struct Files {
  std::string ct, rgb, out;
};

std::string WriteFile(const std::string& path, const ByteBuffer& body) {
  ByteBuffer bytes = testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), body);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

const Files& TheFiles() {
  static const Files files = [] {
    const std::string dir = (std::filesystem::temp_directory_path() / "quorlith_bench_imaging").string();
    std::filesystem::create_directories(dir);
    Files f;
    f.out = dir + "/peer.png";

    Writer ct;
    ct.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2").Text(0x0008, 0x0018, "UI", "1.2.3.4.5");
    ct.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    ct.US(0x0028, 0x0010, {512}).US(0x0028, 0x0011, {512});
    ct.US(0x0028, 0x0100, {16}).US(0x0028, 0x0101, {12}).US(0x0028, 0x0103, {0});
    ByteBuffer pixels(512 * 512 * 2);
    uint32_t noise = 12345;
    for (int r = 0; r < 512; ++r)
      for (int c = 0; c < 512; ++c) {
        noise = noise * 1103515245 + 12345;
        const double x = (c - 256) / 200.0, y = (r - 256) / 200.0;
        int v = x * x + y * y < 1 ? int(1024 + 300 * std::sin(x * 9) * std::cos(y * 7)) + int(noise >> 28) : 24;
        pixels[2 * (r * 512 + c)] = uint8_t(v);
        pixels[2 * (r * 512 + c) + 1] = uint8_t(v >> 8);
      }
    ct.Bytes(0x7FE0, 0x0010, "OW", pixels);
    f.ct = WriteFile(dir + "/ct.dcm", ct.bytes);

    Writer rgb;
    rgb.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7").Text(0x0008, 0x0018, "UI", "1.2.3.4.6");
    rgb.US(0x0028, 0x0002, {3}).Text(0x0028, 0x0004, "CS", "RGB").US(0x0028, 0x0006, {0});
    rgb.US(0x0028, 0x0010, {2048}).US(0x0028, 0x0011, {2048});
    rgb.US(0x0028, 0x0100, {8}).US(0x0028, 0x0101, {8}).US(0x0028, 0x0103, {0});
    ByteBuffer colour(size_t(2048) * 2048 * 3);
    for (size_t r = 0; r < 2048; ++r)
      for (size_t c = 0; c < 2048; ++c) {
        uint8_t* p = &colour[(r * 2048 + c) * 3];
        p[0] = uint8_t(128 + 100 * std::sin(double(r) / 150));
        p[1] = uint8_t(128 + 100 * std::cos(double(c) / 90));
        p[2] = uint8_t((r + c) / 16);
      }
    rgb.Bytes(0x7FE0, 0x0010, "OB", colour);
    f.rgb = WriteFile(dir + "/rgb.dcm", rgb.bytes);
    return f;
  }();
  return files;
}

void Open(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    ArchiveHandle handle;
    handle.archivePath = platform::Utf8ToWide(path);
    if (!LoadDicomFile(handle.archivePath, handle.file)) state.SkipWithError("load failed");
    BuildEntryList(handle);
    benchmark::DoNotOptimize(handle.entries.data());
  }
}

void Png(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    ArchiveHandle handle;
    handle.archivePath = platform::Utf8ToWide(path);
    ImageDescription d;
    ByteBuffer bmp, png;
    if (!LoadDicomFile(handle.archivePath, handle.file) || !DescribeImage(handle.file, handle.file.elements, d) ||
        !RenderNativeFrame(handle.file, d, 0, bmp) || !EncodeImage(bmp.data(), bmp.size(), ImageFormat::png, png))
      state.SkipWithError("picture failed");
    InsertProvenance(png, ImageFormat::png, handle, 0);
    benchmark::DoNotOptimize(png.data());
  }
}

void Dcmj2pnm(benchmark::State& state, const std::string& path) {
  const std::string command = "dcmj2pnm --write-png +Wm '" + path + "' '" + TheFiles().out + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dcmj2pnm failed");
}

void BM_OpenCt(benchmark::State& s) { Open(s, TheFiles().ct); }
void BM_PngCt(benchmark::State& s) { Png(s, TheFiles().ct); }
void BM_Dcmj2pnmCt(benchmark::State& s) { Dcmj2pnm(s, TheFiles().ct); }
void BM_OpenRgb(benchmark::State& s) { Open(s, TheFiles().rgb); }
void BM_PngRgb(benchmark::State& s) { Png(s, TheFiles().rgb); }
void BM_Dcmj2pnmRgb(benchmark::State& s) { Dcmj2pnm(s, TheFiles().rgb); }

BENCHMARK(BM_OpenCt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngCt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmj2pnmCt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmj2pnmRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's wall time per iteration for the ratios printed at the end (the peer runs
// in a child process, so only wall time compares).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TheFiles();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  for (const char* subject : {"Ct", "Rgb"}) {
    const std::string peer = std::string("BM_Dcmj2pnm") + subject;
    if (!s.count(peer)) continue;
    for (const char* ours : {"BM_Png", "BM_Open"}) {
      const std::string name = ours + std::string(subject);
      if (s.count(name)) std::printf("ratio %s / dcmj2pnm PNG: %.2f\n", name.c_str(), s[name] / s[peer]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
