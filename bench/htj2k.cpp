// DecodeJpeg2000 on HTJ2K codestreams (ISO/IEC 15444-15 HT code-blocks) against OpenJPEG's HT decoder, both on
// one thread. OpenJPEG does not encode HT code-blocks, so the frames are built from the OpenJPH-made 128 x 128
// tiles in tests/data/jpeg2000/htj2k (bench_tile_*.j2k, see make_bench_tiles.js): one tile's packets repeated
// over every tile of a 2048 x 2048 frame (8, 12 and 16 bits, reversible and irreversible) and of a 512 x 512
// 16-bit CT-like frame. Repeated tiles cost OpenJPEG more per tile than us, so that these ratios flatter ours
// (with glibc's default heap settings; with a warm heap, below, the tiles favour OpenJPEG instead).
// With QUORLITH_OPENJPH_DIR naming a folder where the encoder is installed (npm install
// @cornerstonejs/codec-openjph@2.4.11) and node on the path, the frames are single-tile encodes of the same
// content made by make_bench_tiles.js instead: the comparison that counts.
// OpenJPEG's HT decode allocates its large buffers afresh on every call: with glibc's default heap settings
// each call pays the page faults of new memory (a third of its time on these frames), which a long-running
// process whose heap stays grown does not. To compare both sides with a warm heap, run with
// MALLOC_MMAP_THRESHOLD_=268435456 MALLOC_TRIM_THRESHOLD_=1073741824; ours barely changes.
// The ratio ours / OpenJPEG per frame (lower is better), and megapixels per second. Both sides decode on the
// calling thread, whose processor time is what counts (the machine may be shared); each side runs five times
// next to the other and the medians are compared.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "codecs/decoders.h"
#include "codecs/jpeg2000/workers.h"
#include "openjpeg_reference.h"
#include "ratios.h"

namespace {

struct HtFrame {
  const char* name;
  const char* tile;
  int32_t size;
  int32_t precision;
  bool reversible;
  double step;  // OpenJPH's quantisation step of the irreversible ones
  ByteBuffer stream;
};

// One single-tile frame encoded by OpenJPH from the folder `encoder`, or nothing when that fails.
ByteBuffer EncodeWithOpenJph(const char* encoder, const HtFrame& f) {
  const std::string out = "/tmp/quorlith_bench_htj2k_" + std::to_string(getpid()) + ".j2k";
  const std::string command = std::string("cd '") + encoder + "' && node '" + QUORLITH_TEST_DATA +
                              "/jpeg2000/htj2k/make_bench_tiles.js' --frame " + std::to_string(f.size) + " " +
                              std::to_string(f.precision) + " " + (f.reversible ? "1 " : "0 ") +
                              std::to_string(f.step) + " '" + out + "' > /dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  ByteBuffer bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  return bytes;
}

uint32_t Get32(const ByteBuffer& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void Set32(ByteBuffer& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The tile's codestream with its image and tile grid widened to size x size (SIZ, ISO/IEC 15444-1 A.5.1) and
// its one tile-part repeated for every tile, each SOT naming its tile.
ByteBuffer Tiled(const ByteBuffer& tile, int32_t size) {
  size_t siz = 0;
  while (siz + 1 < tile.size() && !(tile[siz] == 0xFF && tile[siz + 1] == 0x51)) ++siz;
  size_t sot = siz;
  while (sot + 1 < tile.size() && !(tile[sot] == 0xFF && tile[sot + 1] == 0x90)) ++sot;
  if (sot + 14 >= tile.size() || Get32(tile, siz + 14) != 0 || Get32(tile, siz + 30) != 0)
    throw std::runtime_error("not a one-tile codestream");
  const uint32_t side = Get32(tile, siz + 6);
  size_t end = tile.size();
  if (tile[end - 2] == 0xFF && tile[end - 1] == 0xD9) end -= 2;
  ByteBuffer out(tile.begin(), tile.begin() + ptrdiff_t(sot));
  Set32(out, siz + 6, uint32_t(size));
  Set32(out, siz + 10, uint32_t(size));
  Set32(out, siz + 22, side);
  Set32(out, siz + 26, side);
  const uint32_t tiles = uint32_t(size) / side * (uint32_t(size) / side);
  const size_t body = end - (sot + 12);
  for (uint32_t t = 0; t < tiles; ++t) {
    const uint8_t head[12] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(t >> 8), uint8_t(t), 0, 0, 0, 0, 0, 1};
    const size_t at = out.size();
    out.insert(out.end(), head, head + 12);
    Set32(out, at + 6, uint32_t(12 + body));
    out.insert(out.end(), tile.begin() + ptrdiff_t(sot + 12), tile.begin() + ptrdiff_t(end));
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

constexpr const char* kHtFrameNames[] = {"2048x2048_8bit_reversible",    "2048x2048_12bit_reversible",
                                         "2048x2048_16bit_reversible",   "2048x2048_8bit_irreversible",
                                         "2048x2048_12bit_irreversible", "2048x2048_16bit_irreversible",
                                         "512x512_16bit_ct_reversible"};

std::vector<HtFrame>& HtFrames() {
  static std::vector<HtFrame> frames = [] {
    std::vector<HtFrame> f = {{kHtFrameNames[0], "bench_tile_gray8.j2k", 2048, 8, true, 0, {}},
                              {kHtFrameNames[1], "bench_tile_gray12.j2k", 2048, 12, true, 0, {}},
                              {kHtFrameNames[2], "bench_tile_gray16.j2k", 2048, 16, true, 0, {}},
                              {kHtFrameNames[3], "bench_tile_gray8_97.j2k", 2048, 8, false, 0.01, {}},
                              {kHtFrameNames[4], "bench_tile_gray12_97.j2k", 2048, 12, false, 0.002, {}},
                              {kHtFrameNames[5], "bench_tile_gray16_97.j2k", 2048, 16, false, 0.0005, {}},
                              {kHtFrameNames[6], "bench_tile_gray16.j2k", 512, 16, true, 0, {}}};
    const char* encoder = std::getenv("QUORLITH_OPENJPH_DIR");
    for (HtFrame& frame : f) {
      if (encoder != nullptr) frame.stream = EncodeWithOpenJph(encoder, frame);
      if (!frame.stream.empty()) continue;
      const ByteBuffer tile = j2k_test::ReadFixture(std::string("htj2k/") + frame.tile);
      if (tile.empty()) throw std::runtime_error(std::string("missing ") + frame.tile);
      frame.stream = Tiled(tile, frame.size);
    }
    return f;
  }();
  return frames;
}

// Runs of each side whose median is compared.
constexpr int kRepetitions = 5;

void Ours(benchmark::State& state, size_t index) {
  jpeg2000::SetThreadLimit(1);
  const HtFrame& f = HtFrames()[index];
  const FrameGeometry geometry{
      .rows = f.size, .columns = f.size, .samplesPerPixel = 1, .bitsAllocated = f.precision <= 8 ? 8 : 16};
  for (auto _ : state) {
    ByteBuffer out;
    if (DecodeJpeg2000(f.stream, geometry, out) != DecodeStatus::ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(f.size) * f.size / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void OpenJpeg(benchmark::State& state, size_t index) {
  const HtFrame& f = HtFrames()[index];
  for (auto _ : state) {
    j2k_test::ReferenceImage image;
    if (!j2k_test::DecodeWithOpenJpeg(f.stream, image, 0, 1)) state.SkipWithError("OpenJPEG failed");
    benchmark::DoNotOptimize(image.planes.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(f.size) * f.size / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

const bench::RegisterSubject kHtSubject{{
    .name = "HtJ2k",
    .target = 0.70,
    .benchmarks =
        [] {
          for (size_t i = 0; i < std::size(kHtFrameNames); ++i) {
            const std::string name = kHtFrameNames[i];
            bench::Add("HtJ2k/Ours/" + name, [i](benchmark::State& s) { Ours(s, i); })
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(kRepetitions)
                ->ReportAggregatesOnly(true);
            bench::Add("HtJ2k/OpenJpeg/" + name, [i](benchmark::State& s) { OpenJpeg(s, i); })
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(kRepetitions)
                ->ReportAggregatesOnly(true);
          }
        },
    .prepare =
        [] {
          unsetenv("OPJ_NUM_THREADS");
          for (const HtFrame& f : HtFrames()) std::printf("HtJ2k %s: %zu bytes\n", f.name, f.stream.size());
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          for (const char* name : kHtFrameNames)
            bench::AddRatio(lines, reporter, std::string("ours/OpenJPEG ") + name, std::string("HtJ2k/Ours/") + name,
                            std::string("HtJ2k/OpenJpeg/") + name);
          return lines;
        },
    .cleanup = {},
    .command = {},
}};

}  // namespace
