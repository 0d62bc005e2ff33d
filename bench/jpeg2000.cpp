// DecodeJpeg2000 against OpenJPEG's decoder on one thread, on codestreams OpenJPEG encodes before the
// benchmarks run: a 512 x 512 16-bit reversible frame, a 2048 x 2048 8-bit RGB irreversible frame and a
// 4096 x 4096 reversible frame. The ratio ours / OpenJPEG per frame (lower is better), in real and CPU time.
// Subject Jpeg2000Threads: the same frames with our threads against OpenJPEG with as many threads (times of
// the whole process), and our speed-up over our own one-thread decode.
// Subject Jpeg2000Open: a file of eight such 512 x 512 frames opened (its first pictures decoded, rendered and
// encoded as PNG and JPEG) with our threads, against OpenJPEG decoding the same frames one after another with
// as many threads, and against our own open on one thread.
// `quorlith_bench --peak=ours` or `--peak=openjpeg` decodes the 4096 x 4096 frame once and prints the
// process's peak resident memory.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/archive_handle.h"
#include "archive/entry_list.h"
#include "codecs/decoders.h"
#include "codecs/jpeg2000/workers.h"
#include "openjpeg_reference.h"
#include "ratios.h"
#include "support/dicom_writer.h"

namespace {

struct Frame {
  const char* name;
  int32_t width, height, components, precision;
  bool reversible;
  ByteBuffer stream;
};

// Smooth anatomy-like content with noise, the kind medical frames carry.
std::vector<int32_t> Content(int32_t w, int32_t h, int32_t precision, int32_t component) {
  std::vector<int32_t> v(size_t(w) * size_t(h));
  std::mt19937 rng(uint32_t(7 + component));
  std::normal_distribution<double> noise(0.0, double(1 << precision) / 400.0);
  double top = double((1 << precision) - 1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double r = std::hypot(x - w / 2.0, y - h / 2.0) / (w / 2.0);
      double body = r < 0.85 ? 0.45 + 0.15 * std::sin(x / 37.0 + component) * std::cos(y / 53.0) : 0.02;
      v[size_t(y) * size_t(w) + size_t(x)] = int32_t(std::clamp(body * top + noise(rng), 0.0, top));
    }
  }
  return v;
}

OPJ_SIZE_T WriteSink(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* out = static_cast<ByteBuffer*>(user);
  out->insert(out->end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + n);
  return n;
}
OPJ_OFF_T SkipSink(OPJ_OFF_T n, void* user) {
  auto* out = static_cast<ByteBuffer*>(user);
  out->resize(out->size() + size_t(n));
  return n;
}
OPJ_BOOL SeekSink(OPJ_OFF_T, void*) { return OPJ_FALSE; }

ByteBuffer Encode(const Frame& f) {
  std::vector<opj_image_cmptparm_t> parms(size_t(f.components));
  for (auto& p : parms) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = uint32_t(f.width);
    p.h = uint32_t(f.height);
    p.prec = uint32_t(f.precision);
  }
  opj_image_t* image =
      opj_image_create(uint32_t(f.components), parms.data(), f.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x1 = uint32_t(f.width);
  image->y1 = uint32_t(f.height);
  for (int32_t c = 0; c < f.components; ++c) {
    std::vector<int32_t> v = Content(f.width, f.height, f.precision, c);
    std::memcpy(image->comps[c].data, v.data(), v.size() * sizeof(int32_t));
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = 6;
  p.tcp_mct = f.components == 3 ? 1 : 0;
  if (!f.reversible) {
    p.irreversible = 1;
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 10;
    p.cp_disto_alloc = 1;
  }
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  ByteBuffer out;
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, WriteSink);
  opj_stream_set_skip_function(stream, SkipSink);
  opj_stream_set_seek_function(stream, SeekSink);
  bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
            opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("OpenJPEG could not encode");
  return out;
}

constexpr const char* kFrameNames[] = {"512x512_16bit_reversible", "2048x2048_rgb8_irreversible",
                                       "4096x4096_12bit_reversible"};

std::vector<Frame>& Frames() {
  static std::vector<Frame> frames = [] {
    std::vector<Frame> f = {{kFrameNames[0], 512, 512, 1, 16, true, {}},
                            {kFrameNames[1], 2048, 2048, 3, 8, false, {}},
                            {kFrameNames[2], 4096, 4096, 1, 12, true, {}}};
    for (Frame& frame : f) frame.stream = Encode(frame);
    return f;
  }();
  return frames;
}

// `threads` 1 decodes on the calling thread only, 0 on as many threads as the decoder takes.
void Ours(benchmark::State& state, size_t index, int32_t threads = 1) {
  jpeg2000::SetThreadLimit(threads);
  const Frame& f = Frames()[index];
  const FrameGeometry geometry{.rows = f.height,
                               .columns = f.width,
                               .samplesPerPixel = f.components,
                               .bitsAllocated = f.precision <= 8 ? 8 : 16};
  for (auto _ : state) {
    ByteBuffer out;
    if (DecodeJpeg2000(f.stream, geometry, out) != DecodeStatus::ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenJpeg(benchmark::State& state, size_t index, int32_t threads = 1) {
  const Frame& f = Frames()[index];
  for (auto _ : state) {
    j2k_test::ReferenceImage image;
    if (!j2k_test::DecodeWithOpenJpeg(f.stream, image, 0, threads)) state.SkipWithError("OpenJPEG failed");
    benchmark::DoNotOptimize(image.planes.data());
  }
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::optional<int> Peak(std::string_view arg) {
  if (arg != "--peak=ours" && arg != "--peak=openjpeg") return std::nullopt;
  Frame f = Frames()[2];
  Frames().clear();
  long before = PeakKiB();
  bool ok;
  if (arg == "--peak=ours") {
    jpeg2000::SetThreadLimit(1);
    ByteBuffer out;
    ok = DecodeJpeg2000(f.stream, {.rows = f.height, .columns = f.width, .samplesPerPixel = 1, .bitsAllocated = 16},
                        out) == DecodeStatus::ok;
  } else {
    j2k_test::ReferenceImage image;
    ok = j2k_test::DecodeWithOpenJpeg(f.stream, image);
  }
  std::printf("%s: %s, peak resident %ld KiB (%ld KiB before decoding)\n", arg.data() + 7, ok ? "ok" : "failed",
              PeakKiB(), before);
  return ok ? 0 : 1;
}

const bench::RegisterSubject kSubject{{
    .name = "Jpeg2000",
    .target = 1.00,
    .benchmarks =
        [] {
          // Ours and OpenJPEG alternate frame by frame, so that both sides of a ratio meet the same load on
          // the machine.
          for (size_t i = 0; i < std::size(kFrameNames); ++i) {
            const std::string name = kFrameNames[i];
            bench::Add("Jpeg2000/Ours/" + name, [i](benchmark::State& s) {
              Ours(s, i);
            })->Unit(benchmark::kMillisecond);
            bench::Add("Jpeg2000/OpenJpeg/" + name, [i](benchmark::State& s) {
              OpenJpeg(s, i);
            })->Unit(benchmark::kMillisecond);
          }
        },
    .prepare =
        [] {
          // OpenJPEG decodes on one thread unless this variable asks for more.
          unsetenv("OPJ_NUM_THREADS");
          for (const Frame& f : Frames()) std::printf("Jpeg2000 %s: %zu bytes\n", f.name, f.stream.size());
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          for (const char* name : kFrameNames)
            bench::AddRatio(lines, reporter, std::string("ours/OpenJPEG ") + name, std::string("Jpeg2000/Ours/") + name,
                            std::string("Jpeg2000/OpenJpeg/") + name);
          return lines;
        },
    .cleanup = {},
    .command = Peak,
}};

constexpr size_t kOpenFrames = 8;

// A multi-frame file of kOpenFrames copies of the 512 x 512 16-bit reversible frame.
const ByteBuffer& OpenFile() {
  static const ByteBuffer file = [] {
    const Frame& f = Frames()[0];
    testing_dicom::Writer w;
    w.US(0x0028, 0x0002, {1}).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    w.Text(0x0028, 0x0008, "IS", std::to_string(kOpenFrames));
    w.US(0x0028, 0x0010, {uint16_t(f.height)}).US(0x0028, 0x0011, {uint16_t(f.width)});
    w.US(0x0028, 0x0100, {16}).US(0x0028, 0x0101, {16}).US(0x0028, 0x0102, {15}).US(0x0028, 0x0103, {0});
    std::vector<uint32_t> offsets;
    std::vector<ByteBuffer> fragments;
    for (size_t i = 0; i < kOpenFrames; ++i) {
      offsets.push_back(uint32_t(i * (8 + f.stream.size())));
      fragments.push_back(f.stream);
    }
    testing_dicom::EncapsulatedPixelData(w, offsets, fragments);
    return testing_dicom::Concat(testing_dicom::Preamble("1.2.840.10008.1.2.4.90"), w.bytes);
  }();
  return file;
}

// `openThreads` make the pictures, each frame decode on `decodeThreads`: 1 for the calling thread only, 0 for
// as many threads as the machine gives.
void OursOpen(benchmark::State& state, int32_t openThreads, int32_t decodeThreads) {
  jpeg2000::SetThreadLimit(decodeThreads);
  SetOpenThreadLimit(openThreads);
  for (auto _ : state) {
    ArchiveHandle handle;
    handle.archivePath = u"/tmp/frames.dcm";
    handle.file.bytes = OpenFile();
    handle.file.fileSize = handle.file.bytes.size();
    if (!LoadDicomBytes(handle.file)) state.SkipWithError("load failed");
    BuildEntryList(handle);
    size_t made = 0;
    for (size_t i = 0; i < handle.entries.size(); ++i) made += handle.entries.IsCached(i) ? 1 : 0;
    if (made < 2 * kOpenFrames) state.SkipWithError("pictures not made at open");
  }
  SetOpenThreadLimit(0);
  jpeg2000::SetThreadLimit(0);
}

void OpenJpegFrames(benchmark::State& state, int32_t threads) {
  const Frame& f = Frames()[0];
  for (auto _ : state) {
    for (size_t i = 0; i < kOpenFrames; ++i) {
      j2k_test::ReferenceImage image;
      if (!j2k_test::DecodeWithOpenJpeg(f.stream, image, 0, threads)) state.SkipWithError("OpenJPEG failed");
      benchmark::DoNotOptimize(image.planes.data());
    }
  }
}

const bench::RegisterSubject kOpenSubject{{
    .name = "Jpeg2000Open",
    .target = 1.00,
    .benchmarks =
        [] {
          bench::Add("Jpeg2000Open/Ours/8x512x512", [](benchmark::State& s) { OursOpen(s, 0, 0); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->MeasureProcessCPUTime();
          bench::Add("Jpeg2000Open/OpenJpeg/8x512x512",
                     [](benchmark::State& s) { OpenJpegFrames(s, OpenThreadCount()); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->MeasureProcessCPUTime();
          bench::Add("Jpeg2000Open/OursOneThread/8x512x512", [](benchmark::State& s) { OursOpen(s, 1, 1); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->MeasureProcessCPUTime();
          // The pictures one after another, each frame decode threaded.
          bench::Add("Jpeg2000Open/OursPicturesInTurn/8x512x512", [](benchmark::State& s) { OursOpen(s, 1, 0); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->MeasureProcessCPUTime();
        },
    .prepare =
        [] {
          SetOpenThreadLimit(0);
          std::printf("Jpeg2000Open: %d threads for ours and for OpenJPEG, %zu bytes\n", OpenThreadCount(),
                      OpenFile().size());
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          // Ours also renders and encodes every frame twice; OpenJPEG only decodes.
          bench::AddRatio(lines, reporter, "ours open/OpenJPEG decode, both threaded, 8x512x512",
                          "Jpeg2000Open/Ours/8x512x512", "Jpeg2000Open/OpenJpeg/8x512x512");
          bench::AddRatio(lines, reporter, "ours open threaded/ours open one thread 8x512x512",
                          "Jpeg2000Open/Ours/8x512x512", "Jpeg2000Open/OursOneThread/8x512x512", 1.10);
          bench::AddRatio(lines, reporter, "ours open threaded/ours pictures in turn 8x512x512",
                          "Jpeg2000Open/Ours/8x512x512", "Jpeg2000Open/OursPicturesInTurn/8x512x512", 1.10);
          return lines;
        },
    .cleanup = {},
    .command = {},
}};

const bench::RegisterSubject kThreadsSubject{{
    .name = "Jpeg2000Threads",
    .target = 1.00,
    .benchmarks =
        [] {
          for (size_t i = 0; i < std::size(kFrameNames); ++i) {
            const std::string name = kFrameNames[i];
            // Wall-clock time for the iterations, and the processor time of every thread of the process.
            bench::Add("Jpeg2000Threads/Ours/" + name, [i](benchmark::State& s) { Ours(s, i, 0); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
            bench::Add("Jpeg2000Threads/OpenJpeg/" + name,
                       [i](benchmark::State& s) { OpenJpeg(s, i, jpeg2000::ThreadCount()); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
            bench::Add("Jpeg2000Threads/OursOneThread/" + name, [i](benchmark::State& s) { Ours(s, i, 1); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
          }
        },
    .prepare =
        [] {
          jpeg2000::SetThreadLimit(0);
          std::printf("Jpeg2000Threads: %d threads for ours and for OpenJPEG\n", jpeg2000::ThreadCount());
          for (const Frame& f : Frames()) std::printf("Jpeg2000 %s: %zu bytes\n", f.name, f.stream.size());
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          for (const char* name : kFrameNames) {
            bench::AddRatio(lines, reporter, std::string("ours/OpenJPEG, both threaded, ") + name,
                            std::string("Jpeg2000Threads/Ours/") + name,
                            std::string("Jpeg2000Threads/OpenJpeg/") + name);
            // Real time: the inverse of the speed-up. CPU time: what the threads cost in all, which the
            // hand-overs may raise a little above one thread's.
            bench::AddRatio(lines, reporter, std::string("ours threaded/ours one thread ") + name,
                            std::string("Jpeg2000Threads/Ours/") + name,
                            std::string("Jpeg2000Threads/OursOneThread/") + name, 1.10);
          }
          return lines;
        },
    .cleanup = {},
    .command = {},
}};

}  // namespace
