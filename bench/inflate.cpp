// InflateRaw against zlib's inflate on a few MiB of DICOM-like data deflated by zlib; the ratio
// ours / zlib (lower is better).
#include "dicom/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "ratios.h"

namespace {

// A data set's worth of short text elements, then 16-bit CT-like frames: smooth anatomy plus
// noise, the kind of content deflated files carry.
ByteBuffer DicomLikeData() {
  ByteBuffer data;
  const std::string header = std::string(
                                 "\x08\x00\x05\x00"
                                 "CS\x0A\x00"
                                 "ISO_IR 100",
                                 18) +
                             std::string(
                                 "\x08\x00\x60\x00"
                                 "CS\x02\x00"
                                 "CT",
                                 10) +
                             std::string(
                                 "\x10\x00\x10\x00"
                                 "PN\x0C\x00"
                                 "Doe^Jane^Q ",
                                 20) +
                             std::string(
                                 "\x20\x00\x0D\x00"
                                 "UI\x1A\x00",
                                 8) +
                             "1.2.826.0.1.3680043.8.1055";
  for (int i = 0; i < 2000; ++i) data.insert(data.end(), header.begin(), header.end());
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 12.0);
  for (int frame = 0; frame < 8; ++frame) {
    for (int y = 0; y < 512; ++y) {
      for (int x = 0; x < 512; ++x) {
        const double r = std::hypot(x - 256.0, y - 256.0);
        const double body = r < 220 ? 1000 + 60 * std::sin(x / 17.0 + frame) * std::cos(y / 23.0) : -1000;
        const int v = int(body + noise(rng)) + 1024;
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
      }
    }
  }
  return data;
}

ByteBuffer DeflateRaw(const ByteBuffer& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  ByteBuffer out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Input {
  ByteBuffer data;
  ByteBuffer stream;
};

const Input& TheInput() {
  static const Input input = [] {
    Input in;
    in.data = DicomLikeData();
    in.stream = DeflateRaw(in.data);
    return in;
  }();
  return input;
}

void Ours(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    ByteBuffer out;
    if (!InflateRaw(in.stream, out) || out != in.data) state.SkipWithError("wrong output");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.data.size()));
}

void Zlib(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    ByteBuffer out(in.data.size());
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(in.stream.data());
    z.avail_in = uInt(in.stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.data.size()));
}

const bench::RegisterSubject kSubject{{
    .name = "Inflate",
    .target = 2.00,
    .benchmarks =
        [] {
          bench::Add("Inflate/Ours/DicomLike", Ours)->Unit(benchmark::kMillisecond);
          bench::Add("Inflate/Zlib/DicomLike", Zlib)->Unit(benchmark::kMillisecond);
        },
    .prepare =
        [] {
          const Input& in = TheInput();
          std::printf("Inflate: %zu bytes deflated to %zu bytes\n", in.data.size(), in.stream.size());
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          bench::AddRatio(lines, reporter, "ours/zlib data set and 8 CT frames", "Inflate/Ours/DicomLike",
                          "Inflate/Zlib/DicomLike");
          return lines;
        },
    .cleanup = {},
    .command = {},
}};

}  // namespace
