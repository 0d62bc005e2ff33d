// DecodeJpegDct against the peers on the same streams, made before the benchmarks run: a 2048 x 2048
// 12-bit CT-like frame compressed by dcmtk's dcmcjpeg (JPEG Extended), decoded by dcmtk's IJG 12-bit
// decoder through its library; 2048 x 2048 8-bit grayscale and 4:2:0 colour frames compressed by
// libjpeg-turbo, decoded by libjpeg-turbo (its SIMD, one thread, no colour conversion, as ours);
// and the whole open of the 12-bit file (listing and the first picture) against dcmj2pnm writing its
// PNG. The ratios ours / peer (lower is better).
#include <benchmark/benchmark.h>

// clang-format off
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmjpeg/djcparam.h"
#include "dcmtk/dcmjpeg/djdijg12.h"
// clang-format on
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_handle.h"
#include "codecs/decoders.h"
#include "dicom/values.h"
#include "platform/platform.h"
#include "ratios.h"
#include "support/dicom_writer.h"

namespace {

// Edge length shared by every frame here, so the encoders, the decode geometry and the output
// buffers must all use it. One frame has 2048 x 2048 = 4,194,304 pixels: 8 MiB at two bytes per
// sample, 12 MiB as three 8-bit components.
constexpr int kSize = 2048;

std::string Folder() { return (std::filesystem::temp_directory_path() / "quorlith_bench_jpeg_dct").string(); }

// Anatomy-like content: a disc of smooth structure with noise in a dark field.
double Scene(int r, int c, int channel, std::mt19937& rng) {
  // The distribution is rebuilt on each call, so the random state that carries over between pixels
  // lives in the caller's rng. The callers seed it with a constant, which makes the frames
  // repeatable.
  std::normal_distribution<double> noise(0.0, 1.0);
  // The disc has a radius of 0.45 * 2048 = 921.6 pixels around (1024, 1024). Column 1024 gives x =
  // 0 and column 0 gives about -1.11, so the disc does not touch the border.
  const double x = (c - kSize / 2) / (kSize * 0.45), y = (r - kSize / 2) / (kSize * 0.45);
  // Returns before any noise is drawn, so the generator advances only inside the disc. The field
  // is exactly flat: 81 on the 12-bit scale (4095 * 0.02 = 81.9, truncated) and 5 on the 8-bit
  // one.
  if (x * x + y * y >= 1) return 0.02;
  // Without noise the value stays within 0.25 to 0.65, so noise with a deviation of 0.01 keeps
  // well clear of both ends of the range. The channel shifts the phase, which makes the colour
  // components differ from each other.
  return 0.45 + 0.2 * std::sin(x * 12 + channel) * std::cos(y * 9) + 0.01 * noise(rng);
}

// The 12-bit image is kept twice: as a file for the benchmarks that open it whole, and as the bare
// JPEG stream for those that time the decoder alone.
struct Inputs {
  std::string ct12File;
  ByteBuffer ct12Stream;
  std::vector<uint8_t> gray8, colour420;  // JPEG streams
  // Set only after every input has been made. The benchmarks test it first and skip with an error
  // while it is false.
  bool ok = false;
};

std::vector<uint8_t> EncodeTurbo(int components) {
  std::mt19937 rng(5);
  std::vector<uint8_t> pixels(size_t(kSize) * kSize * size_t(components));
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kSize; ++c)
      for (int k = 0; k < components; ++k)
        pixels[(size_t(r) * kSize + size_t(c)) * size_t(components) + size_t(k)] =
            uint8_t(std::fmin(255.0, std::fmax(0.0, 255 * Scene(r, c, k, rng))));
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // The standard handler prints a message and exits the process on a fatal error, which is why the
  // calls below have no result to check. It must be in place before jpeg_create_compress, which
  // can already report errors.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  // A null buffer and zero size make jpeg_mem_dest allocate and grow the output itself. The caller
  // then owns that memory, hence the free at the end.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = kSize;
  info.image_height = kSize;
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);  // 4:2:0 for colour
  // Has to follow jpeg_set_defaults, which would reset the quality. TRUE keeps the quantisation
  // values within the 8-bit range of baseline JPEG.
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  // The library advances next_scanline itself as rows are accepted. Row 1 of a colour frame starts
  // at byte 2048 * 3 = 6144.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &pixels[size_t(info.next_scanline) * kSize * size_t(components)];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // The buffer pointer and size are final only after jpeg_finish_compress, and the copy must be
  // made before the buffer is freed.
  std::vector<uint8_t> stream(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return stream;
}

// Builds the inputs on the first call and returns the same object afterwards. The prepare step
// makes that first call, which keeps encoding out of the timed loops. Any early return leaves ok
// false.
Inputs& TheInputs() {
  static Inputs inputs = [] {
    Inputs in;
    const std::string dir = Folder();
    std::filesystem::create_directories(dir);
    testing_dicom::Writer ct;
    ct.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2").Text(0x0008, 0x0018, "UI", "1.2.3.4.7");
    ct.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    ct.US(0x0028, 0x0010, {kSize}).US(0x0028, 0x0011, {kSize});
    // Sixteen bits allocated, twelve stored, high bit 11, unsigned: each sample lies in the low
    // twelve bits of a two-byte word, 0 to 4095.
    ct.US(0x0028, 0x0100, {16}).US(0x0028, 0x0101, {12}).US(0x0028, 0x0102, {11}).US(0x0028, 0x0103, {0});
    ByteBuffer pixels(size_t(kSize) * kSize * 2);
    std::mt19937 rng(3);
    for (int r = 0; r < kSize; ++r)
      for (int c = 0; c < kSize; ++c) {
        // Low byte first, as the little endian transfer syntax of the preamble demands. A scene
        // value of 0.45 gives 1842 = 0x0732, stored as 0x32 0x07.
        const int v = int(4095 * Scene(r, c, 0, rng));
        pixels[2 * (size_t(r) * kSize + size_t(c))] = uint8_t(v);
        pixels[2 * (size_t(r) * kSize + size_t(c)) + 1] = uint8_t(v >> 8);
      }
    ct.Bytes(0x7FE0, 0x0010, "OW", pixels);
    const ByteBuffer native = testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.1"), ct.bytes);
    const std::string nativePath = dir + "/ct12_native.dcm";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before dcmcjpeg reads it.
    std::ofstream(nativePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(native.data()), std::streamsize(native.size()));
    in.ct12File = dir + "/ct12.dcm";
    // The option +ee selects extended sequential JPEG, the process that can carry 12-bit samples.
    // The quotes keep a path with spaces in one piece for the shell.
    const std::string command = "dcmcjpeg -q +ee '" + nativePath + "' '" + in.ct12File + "'";
    if (std::system(command.c_str()) != 0) return in;
    DicomFile file;
    if (!LoadDicomFile(platform::Utf8ToWide(in.ct12File), file)) return in;
    const DicomElement* pixelData = FindElement(file, 0x7FE0, 0x0010);
    // In encapsulated pixel data the first item is the offset table, not image data, so a usable
    // picture needs at least two entries.
    if (!pixelData || pixelData->fragments.size() < 2) return in;
    DataReader reader(file);
    // A frame may be split over several fragments. Joining them in order from entry 1 restores the
    // single JPEG stream that both 12-bit decoders take.
    for (size_t k = 1; k < pixelData->fragments.size(); ++k)
      reader.Append(pixelData->fragments[k].offset, pixelData->fragments[k].length, in.ct12Stream);
    in.gray8 = EncodeTurbo(1);
    in.colour420 = EncodeTurbo(3);
    in.ok = true;
    return in;
  }();
  return inputs;
}

// The index follows kNames: 0 is the 12-bit stream, 1 the gray one and 2 the colour one.
void Ours(benchmark::State& state, int which) {
  const Inputs& in = TheInputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made");
  const std::span<const uint8_t> stream = which == 0   ? std::span<const uint8_t>(in.ct12Stream)
                                          : which == 1 ? std::span<const uint8_t>(in.gray8)
                                                       : std::span<const uint8_t>(in.colour420);
  // The 12-bit stream is decoded into 16-bit samples, so its geometry says 16, not 12.
  const FrameGeometry geometry{kSize, kSize, which == 2 ? 3 : 1, which == 0 ? 16 : 8};
  for (auto _ : state) {
    // A new buffer per iteration makes its allocation part of the measured time.
    ByteBuffer out;
    if (DecodeJpegDct(stream, geometry, out) != DecodeStatus::ok) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void Dcmtk12(benchmark::State& state) {
  Inputs& in = TheInputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made");
  const DJCodecParameter parameters(ECC_lossyYCbCr, EDC_never, EUC_default, EPC_default);
  std::vector<Uint8> out(size_t(kSize) * kSize * 2);
  for (auto _ : state) {
    // The decoder is constructed and initialised in each iteration, so its setup is counted along
    // with the decoding.
    DJDecompressIJG12Bit decoder(parameters, OFFalse);
    if (decoder.init().bad() ||
        decoder.decode(in.ct12Stream.data(), Uint32(in.ct12Stream.size()), out.data(), Uint32(out.size()), OFFalse)
            .bad())
      return state.SkipWithError("dcmtk failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void Turbo(benchmark::State& state, int which) {
  const Inputs& in = TheInputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made");
  const std::vector<uint8_t>& stream = which == 1 ? in.gray8 : in.colour420;
  const int components = which == 1 ? 1 : 3;
  std::vector<uint8_t> out(size_t(kSize) * kSize * size_t(components));
  for (auto _ : state) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, stream.data(), (unsigned long)stream.size());
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header fills in default output settings, so these two can only be changed after
    // it, and must be set before jpeg_start_decompress.
    info.out_color_space = components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;  // as ours: no colour conversion
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = &out[size_t(info.output_scanline) * kSize * size_t(components)];
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(out.data());
  }
}

void OursOpen(benchmark::State& state) {
  const Inputs& in = TheInputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made");
  for (auto _ : state) {
    ArchiveHandle handle;
    handle.archivePath = platform::Utf8ToWide(in.ct12File);
    if (!LoadDicomFile(handle.archivePath, handle.file)) return state.SkipWithError("load failed");
    BuildEntryList(handle);
    benchmark::DoNotOptimize(handle.entries.size());
  }
}

void Dcmj2pnm(benchmark::State& state) {
  const Inputs& in = TheInputs();
  if (!in.ok) return state.SkipWithError("inputs could not be made");
  const std::string command =
      "dcmj2pnm --write-png +Wm '" + in.ct12File + "' '" + Folder() + "/peer.png' >/dev/null 2>&1";
  // Child processor time is read before and after the loop, and only the difference is reported,
  // so children run earlier do not count. Two seconds over ten iterations would show as 200 ms.
  const double childBefore = bench::ChildCpuSeconds();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("dcmj2pnm failed");
  }
  state.counters["child_cpu_ms"] = 1000 * (bench::ChildCpuSeconds() - childBefore) / double(state.iterations());
}

const char* const kNames[] = {"ct12_2048", "gray8_2048", "ycc420_2048"};

const bench::RegisterSubject kSubject{{
    .name = "JpegDct",
    .target = 1.0,
    .benchmarks =
        [] {
          for (int i = 0; i < 3; ++i)
            bench::Add(std::string("JpegDct/Ours/") + kNames[i], [i](benchmark::State& s) {
              Ours(s, i);
            })->Unit(benchmark::kMillisecond);
          bench::Add("JpegDct/Dcmtk/ct12_2048", Dcmtk12)->Unit(benchmark::kMillisecond);
          // Starts at 1 because the 12-bit stream, index 0, has dcmtk as its peer. The lambdas
          // capture i by value since they run after this loop has ended.
          for (int i = 1; i < 3; ++i)
            bench::Add(std::string("JpegDct/Turbo/") + kNames[i], [i](benchmark::State& s) {
              Turbo(s, i);
            })->Unit(benchmark::kMillisecond);
          bench::Add("JpegDct/OursOpen/ct12_2048", OursOpen)->Unit(benchmark::kMillisecond);
          // The work happens in a child process that this thread's CPU time does not include, so
          // wall-clock time is used.
          bench::Add("JpegDct/Dcmj2pnm/ct12_2048", Dcmj2pnm)->Unit(benchmark::kMillisecond)->UseRealTime();
        },
    .prepare = [] { TheInputs(); },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          // Ratios find their results by name, so these strings must match the registered ones,
          // including the suffix from kNames.
          bench::AddRatio(lines, reporter, "ours/dcmtk IJG 12-bit decode ct12_2048", "JpegDct/Ours/ct12_2048",
                          "JpegDct/Dcmtk/ct12_2048", 0.5);
          bench::AddRatio(lines, reporter, "ours/libjpeg-turbo decode gray8_2048", "JpegDct/Ours/gray8_2048",
                          "JpegDct/Turbo/gray8_2048");
          bench::AddRatio(lines, reporter, "ours/libjpeg-turbo decode ycc420_2048", "JpegDct/Ours/ycc420_2048",
                          "JpegDct/Turbo/ycc420_2048");
          bench::AddRatio(lines, reporter, "ours/dcmj2pnm listing and first picture ct12_2048",
                          "JpegDct/OursOpen/ct12_2048", "JpegDct/Dcmj2pnm/ct12_2048", 0.5);
          return lines;
        },
    .cleanup = [] { std::filesystem::remove_all(Folder()); },
    .command = {},
}};

}  // namespace
