// DecodeJpegLs against CharLS's decoder on the same streams; the streams are CT-like and photo-like
// frames encoded by CharLS before the benchmarks run. The ratio ours / CharLS per frame (lower is better).
#include <benchmark/benchmark.h>
#include <charls/charls.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "ratios.h"

namespace {

// One test case with its CharLS-encoded stream and our decoded result. The size of expected also
// serves as the byte count for the throughput figures.
struct Frame {
  std::string name;
  uint32_t width;
  uint32_t height;
  int32_t bits;
  int32_t components;
  charls::interleave_mode interleave;
  int32_t near;
  std::vector<uint8_t> stream;
  ByteBuffer expected;  // our layout: pixel-interleaved, little endian
};

// Smooth anatomy-like content with noise (grayscale) or a photo-like scene (colour).
std::vector<uint16_t> Samples(uint32_t width, uint32_t height, int32_t bits, int32_t components) {
  // Samples are pixel-interleaved and held in 16 bits whatever the depth; MakeFrame packs them
  // into bytes later.
  std::vector<uint16_t> samples(size_t(width) * height * size_t(components));
  std::mt19937 rng(7);
  // The deviation is in sample steps, not fractions, because the noise is added after scaling to
  // the maximum.
  std::normal_distribution<double> noise(0.0, bits > 8 ? 10.0 : 2.0);
  const double maximum = double((1 << bits) - 1);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      const double r = std::hypot(u - 0.5, v - 0.5);
      for (int32_t c = 0; c < components; ++c) {
        // Inside the disc the value runs from 0.25 to 0.55 of the maximum; outside it is flat and
        // free of noise. The component shifts the phase, so colour planes differ.
        double value = r < 0.45 ? 0.4 + 0.15 * std::sin(u * 20 + c) * std::cos(v * 15) : 0.02;
        value = value * maximum + (r < 0.45 ? noise(rng) : 0.0);
        // Clamping comes before the cast, so noise cannot wrap a sample round. The 8-bit
        // background is 0.02 * 255 = 5.1, stored as 5.
        samples[(size_t(y) * width + x) * size_t(components) + size_t(c)] =
            uint16_t(std::fmin(std::fmax(value, 0.0), maximum));
      }
    }
  }
  return samples;
}

Frame MakeFrame(std::string name, uint32_t width, uint32_t height, int32_t bits, int32_t components,
                charls::interleave_mode interleave, int32_t near) {
  Frame f{std::move(name), width, height, bits, components, interleave, near, {}, {}};
  const std::vector<uint16_t> samples = Samples(width, height, bits, components);
  const size_t bytesPerSample = bits > 8 ? 2 : 1;
  const size_t pixels = size_t(width) * height;
  std::vector<uint8_t> source(samples.size() * bytesPerSample);
  // Maps an interleaved index to its place in the source. In a 512 x 512 RGB frame stored as
  // planes, sample 4 is component 1 of pixel 1 and goes to 1 * 262144 + 1 = 262145. With one
  // component the index is unchanged.
  for (size_t i = 0; i < samples.size(); ++i) {
    // CharLS takes non-interleaved frames as planes.
    const size_t at =
        interleave == charls::interleave_mode::none ? (i % size_t(components)) * pixels + i / size_t(components) : i;
    if (bytesPerSample == 1) {
      source[at] = uint8_t(samples[i]);
    } else {
      source[2 * at] = uint8_t(samples[i]);
      source[2 * at + 1] = uint8_t(samples[i] >> 8);
    }
  }
  charls::jpegls_encoder encoder;
  // The frame description must be set before the size estimate, which depends on it.
  encoder.frame_info({width, height, bits, components}).interleave_mode(interleave).near_lossless(near);
  f.stream.resize(encoder.estimated_destination_size());
  encoder.destination(f.stream);
  // The buffer was sized by an estimate; encode returns the bytes really written, and the stream
  // is cut to that length.
  f.stream.resize(encoder.encode(source));
  // Our decode must equal CharLS's: checked once here, so that the timed loops compare like with like.
  std::vector<uint8_t> peer;
  // The comparison uses CharLS's decoded output, not the source samples, because with NEAR 2 a
  // decoded sample may differ from its source by up to 2.
  charls::jpegls_decoder::decode(f.stream, peer);
  if (DecodeJpegLs(f.stream, {int32_t(height), int32_t(width), components, bits > 8 ? 16 : 8}, f.expected) !=
      DecodeStatus::ok) {
    std::fprintf(stderr, "%s: our decoder failed\n", f.name.c_str());
  }
  // Walks in our interleaved order and looks up CharLS's sample through the same plane mapping as
  // above. Only the first difference is printed, and the frame is still returned.
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t at =
        interleave == charls::interleave_mode::none ? (i % size_t(components)) * pixels + i / size_t(components) : i;
    const uint16_t theirs = bytesPerSample == 1 ? peer[at] : uint16_t(peer[2 * at] | peer[2 * at + 1] << 8);
    const uint16_t ours =
        bytesPerSample == 1 ? f.expected[i] : uint16_t(f.expected[2 * i] | f.expected[2 * i + 1] << 8);
    if (theirs != ours) {
      std::fprintf(stderr, "%s: sample %zu differs from CharLS\n", f.name.c_str(), i);
      break;
    }
  }
  return f;
}

// The plain description of a frame, kept apart from Frame so that the table can be constexpr and
// its names can be read without encoding anything.
struct FrameKind {
  const char* name;
  uint32_t width, height;
  int32_t bits, components;
  charls::interleave_mode interleave;
  int32_t near;
};

// An index into this table is also the index into Frames(). The three RGB rows differ only in
// interleave mode, so their timings show the cost of that mode alone.
constexpr FrameKind kFrames[] = {
    {"gray16_512", 512, 512, 16, 1, charls::interleave_mode::none, 0},
    {"gray16_4096", 4096, 4096, 16, 1, charls::interleave_mode::none, 0},
    {"gray12_512_near2", 512, 512, 12, 1, charls::interleave_mode::none, 2},
    {"rgb8_512_ilv0", 512, 512, 8, 3, charls::interleave_mode::none, 0},
    {"rgb8_512_ilv1", 512, 512, 8, 3, charls::interleave_mode::line, 0},
    {"rgb8_512_ilv2", 512, 512, 8, 3, charls::interleave_mode::sample, 0},
};

// Encodes and checks every frame once, on the first call, and keeps them for the rest of the run.
std::vector<Frame>& Frames() {
  static std::vector<Frame> frames = [] {
    std::vector<Frame> list;
    for (const FrameKind& k : kFrames)
      list.push_back(MakeFrame(k.name, k.width, k.height, k.bits, k.components, k.interleave, k.near));
    return list;
  }();
  return frames;
}

void Ours(benchmark::State& state, size_t index) {
  // Fetched outside the timed loop, so a first call that has to build the frames is not measured.
  const Frame* f = &Frames()[index];
  for (auto _ : state) {
    ByteBuffer out;
    DecodeJpegLs(f->stream, {int32_t(f->height), int32_t(f->width), f->components, f->bits > 8 ? 16 : 8}, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts decoded bytes, not compressed ones: 512 x 512 at 16 bits is 524,288 per
  // iteration. CharLS uses the same figure, so the two rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f->expected.size()));
}

void CharLS(benchmark::State& state, size_t index) {
  const Frame* f = &Frames()[index];
  for (auto _ : state) {
    std::vector<uint8_t> out;
    charls::jpegls_decoder::decode(f->stream, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f->expected.size()));
}

const bench::RegisterSubject kSubject{{
    .name = "JpegLs",
    .target = 1.25,
    .benchmarks =
        [] {
          // Registers ours and the peer for each frame under names that differ only in the middle
          // part; the ratios below rebuild those names from the same table.
          for (size_t i = 0; i < std::size(kFrames); ++i) {
            const std::string name = kFrames[i].name;
            bench::Add("JpegLs/Ours/" + name, [i](benchmark::State& s) { Ours(s, i); })->Unit(benchmark::kMillisecond);
            bench::Add("JpegLs/CharLS/" + name, [i](benchmark::State& s) {
              CharLS(s, i);
            })->Unit(benchmark::kMillisecond);
          }
        },
    .prepare =
        [] {
          // Calling Frames() here does the encoding and checking before any benchmark is timed.
          for (const Frame& f : Frames())
            std::printf("JpegLs %s: %ux%u, %d bits, %d components, NEAR %d: %zu bytes\n", f.name.c_str(), f.width,
                        f.height, f.bits, f.components, f.near, f.stream.size());
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          for (const FrameKind& k : kFrames)
            bench::AddRatio(lines, reporter, std::string("ours/CharLS ") + k.name, std::string("JpegLs/Ours/") + k.name,
                            std::string("JpegLs/CharLS/") + k.name);
          return lines;
        },
    .cleanup = {},
    .command = {},
}};

}  // namespace
