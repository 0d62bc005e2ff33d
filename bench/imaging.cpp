// Picture making against dcmtk's dcmj2pnm on two files written before the benchmarks run: a 512 x 512
// CT frame of 16-bit MONOCHROME2 samples and a 2048 x 2048 8-bit RGB frame. Ours: the whole open
// (load, listing, PNG and JPEG made at open), and load + render + PNG alone; the peer: dcmj2pnm
// writing a PNG of the frame, run as a subprocess. The ratios ours / dcmj2pnm (lower is better).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "archive/archive_handle.h"
#include "imaging/encode_image.h"
#include "imaging/provenance.h"
#include "imaging/render_frame.h"
#include "platform/platform.h"
#include "ratios.h"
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

std::string Folder() { return (std::filesystem::temp_directory_path() / "quorlith_bench_imaging").string(); }

const Files& TheFiles() {
  static const Files files = [] {
    const std::string dir = Folder();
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
    benchmark::DoNotOptimize(handle.entries.size());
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
    InsertProvenance(png, ImageFormat::png, handle.archivePath, 0);
    benchmark::DoNotOptimize(png.data());
  }
}

void Dcmj2pnm(benchmark::State& state, const std::string& path) {
  const std::string command = "dcmj2pnm --write-png +Wm '" + path + "' '" + TheFiles().out + "' >/dev/null 2>&1";
  const double childBefore = bench::ChildCpuSeconds();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dcmj2pnm failed");
  state.counters["child_cpu_ms"] = 1000 * (bench::ChildCpuSeconds() - childBefore) / double(state.iterations());
}

const bench::RegisterSubject kSubject{{
    .name = "Imaging",
    .target = 1.00,
    .benchmarks =
        [] {
          for (const auto& [name, file] : {std::pair{"Ct", &Files::ct}, std::pair{"Rgb", &Files::rgb}}) {
            const std::string which = name;
            bench::Add("Imaging/Open/" + which, [file](benchmark::State& s) {
              Open(s, TheFiles().*file);
            })->Unit(benchmark::kMillisecond);
            bench::Add("Imaging/Png/" + which, [file](benchmark::State& s) {
              Png(s, TheFiles().*file);
            })->Unit(benchmark::kMillisecond);
            bench::Add("Imaging/Dcmj2pnm/" + which, [file](benchmark::State& s) { Dcmj2pnm(s, TheFiles().*file); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
          }
        },
    .prepare =
        [] {
          const Files& f = TheFiles();
          std::printf("Imaging: %s (%ju bytes), %s (%ju bytes)\n", f.ct.c_str(),
                      uintmax_t(std::filesystem::file_size(f.ct)), f.rgb.c_str(),
                      uintmax_t(std::filesystem::file_size(f.rgb)));
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          for (const std::string which : {"Ct", "Rgb"}) {
            const std::string peer = "Imaging/Dcmj2pnm/" + which;
            bench::AddRatio(lines, reporter, "ours/dcmj2pnm " + which + " PNG (load, render, encode)",
                            "Imaging/Png/" + which, peer);
            bench::AddRatio(lines, reporter, "ours/dcmj2pnm " + which + " whole open (listing, PNG and JPEG)",
                            "Imaging/Open/" + which, peer);
          }
          return lines;
        },
    .cleanup = [] { std::filesystem::remove_all(Folder()); },
    .command = {},
}};

}  // namespace
