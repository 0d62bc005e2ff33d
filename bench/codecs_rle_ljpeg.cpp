// DecodeCompressedFrame (RLE Lossless and lossless JPEG) against GDCM's decoders on a 2048 x 2048
// 16-bit frame and a series of 200 frames of 512 x 512, encoded by GDCM before the benchmarks run.
// The ratio ours / GDCM (lower is better).
#include <benchmark/benchmark.h>
#include <gdcmImage.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmSequenceOfFragments.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/dispatch.h"
#include "ratios.h"

namespace {

// CT-like 12-bit content in 16-bit samples: smooth anatomy, air outside, noise.
std::vector<char> CtLikePixels(int columns, int rows, int frames) {
  // The frames lie one after another, each row by row, so the image of 200 frames takes 200 x 512
  // x 512 x 2 = 104,857,600 bytes.
  std::vector<char> pixels;
  pixels.reserve(size_t(columns) * size_t(rows) * size_t(frames) * 2);
  // The fixed seed makes every run of the same build encode and decode the same pixels.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 12.0);
  const double cx = columns / 2.0, cy = rows / 2.0, radius = 0.43 * columns;
  for (int frame = 0; frame < frames; ++frame) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        const double r = std::hypot(x - cx, y - cy);
        // Inside the disc the signal stays between 700 and 1300 before noise, and the frame number
        // shifts the sine's phase so that successive frames differ. Outside it is the constant 24.
        const double body =
            r < radius ? 1000 + 300 * std::sin(x * 40.0 / columns + frame * 0.1) * std::cos(y * 30.0 / rows) : 24;
        int v = int(body + (r < radius ? noise(rng) : 0.0));
        // Noise must not leave 0 to 4095: the image is declared with 12 bits stored, and a
        // negative value would set the upper bits of the sample.
        v = v < 0 ? 0 : v > 4095 ? 4095 : v;
        // Low byte first, as the little endian syntax set in Encode requires: 1000 (0x03E8)
        // becomes E8 03.
        pixels.push_back(char(v & 0xFF));
        pixels.push_back(char(v >> 8));
      }
    }
  }
  return pixels;
}

// One encoded series in the form each side takes. The compressed bytes are held twice, in GDCM's
// image and joined together in `file.bytes`; `pixels` is the source both decodes are compared
// with. The spans are offsets, not pointers, so they stay right when a Series is moved or its
// bytes grow.
struct Series {
  std::string name;
  gdcm::Image compressed;
  DicomFile file;  // the fragments' bytes, for our side
  std::vector<std::vector<FragmentSpan>> frames;
  FrameGeometry geometry{};
  std::vector<char> pixels;
};

Series Encode(const std::string& name, int columns, int rows, int frames, const gdcm::TransferSyntax& syntax) {
  Series s;
  s.name = name;
  // Rows come before columns here, the reverse of this function's parameters.
  s.geometry = FrameGeometry{rows, columns, 1, 16};
  s.pixels = CtLikePixels(columns, rows, frames);
  // GDCM's filters keep their input in a reference-counted pointer: it must live on the heap.
  gdcm::SmartPointer<gdcm::Image> held = new gdcm::Image;
  gdcm::Image& image = *held;
  image.SetNumberOfDimensions(frames > 1 ? 3 : 2);
  image.SetDimension(0, unsigned(columns));
  image.SetDimension(1, unsigned(rows));
  if (frames > 1) image.SetDimension(2, unsigned(frames));
  // One sample per pixel, 16 bits allocated, 12 stored, high bit 11, unsigned: the range
  // CtLikePixels clamps to.
  image.SetPixelFormat(gdcm::PixelFormat(1, 16, 12, 11, 0));
  image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
  image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
  gdcm::DataElement data(gdcm::Tag(0x7FE0, 0x0010));
  data.SetByteValue(s.pixels.data(), uint32_t(s.pixels.size()));
  image.SetDataElement(data);
  gdcm::ImageChangeTransferSyntax change;
  change.SetTransferSyntax(syntax);
  change.SetInput(image);
  if (!change.Change()) throw std::runtime_error("GDCM could not encode " + name);
  s.compressed = change.GetOutput();
  const gdcm::SequenceOfFragments* fragments = s.compressed.GetDataElement().GetSequenceOfFragments();
  // The loop below takes fragment i as the whole of frame i, so an encoder that split a frame over
  // several fragments has to be refused here.
  if (fragments == nullptr || fragments->GetNumberOfFragments() != size_t(frames)) {
    throw std::runtime_error("unexpected fragments for " + name);
  }
  // Every syntax but RLE gets the UID of lossless JPEG, selection value 1, so a third kind in
  // kSeries would need its own case.
  s.file.transferSyntax =
      syntax == gdcm::TransferSyntax::RLELossless ? "1.2.840.10008.1.2.5" : "1.2.840.10008.1.2.4.70";
  for (unsigned i = 0; i < fragments->GetNumberOfFragments(); ++i) {
    const gdcm::ByteValue* value = fragments->GetFragment(i).GetByteValue();
    // Read before the insert, so that it is where this fragment starts: fragments of 100 and 60
    // bytes give the spans {0, 100} and {100, 60}.
    const size_t offset = s.file.bytes.size();
    s.file.bytes.insert(s.file.bytes.end(), value->GetPointer(), value->GetPointer() + value->GetLength());
    s.frames.push_back({FragmentSpan{offset, uint32_t(value->GetLength())}});
  }
  return s;
}

struct SeriesKind {
  const char* name;
  int columns, rows, frames;
  bool rle;  // else lossless JPEG, process 14 selection value 1
};

// A position in this table is also the position in AllSeries, and the benchmarks pass it as their
// index.
constexpr SeriesKind kSeries[] = {
    {"Rle2048", 2048, 2048, 1, true},
    {"Rle512x200", 512, 512, 200, true},
    {"Ljpeg2048", 2048, 2048, 1, false},
    {"Ljpeg512x200", 512, 512, 200, false},
};

// Encodes all the series on the first call and keeps them until the process ends, so both sides
// decode the same streams. If Encode throws, the static stays uninitialised and the next call
// starts again.
std::vector<Series>& AllSeries() {
  static std::vector<Series> all = [] {
    std::vector<Series> v;
    for (const SeriesKind& k : kSeries)
      v.push_back(Encode(k.name, k.columns, k.rows, k.frames,
                         k.rle ? gdcm::TransferSyntax::RLELossless : gdcm::TransferSyntax::JPEGLosslessProcess14_1));
    return v;
  }();
  return all;
}

// Joins the decoded frames in `all`, which the caller has already sized to the expected total.
// True only when every frame decodes and together they fill it exactly.
bool DecodeOurs(const Series& s, std::vector<char>& all) {
  size_t at = 0;
  for (const std::vector<FragmentSpan>& frame : s.frames) {
    ByteBuffer out;
    if (DecodeCompressedFrame(s.file, s.geometry, frame, out) != DecodeStatus::ok) return false;
    // Checked before the copy, so a frame decoded too large cannot write past the end.
    if (at + out.size() > all.size()) return false;
    std::memcpy(all.data() + at, out.data(), out.size());
    at += out.size();
  }
  return at == all.size();
}

// The series is fetched before the timed loop, which keeps any encoding out of the measurement.
// The output buffer is made anew for each frame, so its allocation counts in our time.
void Ours(benchmark::State& state, size_t index) {
  const Series& s = AllSeries()[index];
  for (auto _ : state) {
    for (const std::vector<FragmentSpan>& frame : s.frames) {
      ByteBuffer out;
      if (DecodeCompressedFrame(s.file, s.geometry, frame, out) != DecodeStatus::ok)
        state.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Counts decoded bytes, not compressed ones, and the same number on both sides, so the two
  // throughputs compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.pixels.size()));
}

// A single GetBuffer call decodes all the frames of the series into one buffer, so an iteration
// covers the same pixels as one of Ours.
void Gdcm(benchmark::State& state, size_t index) {
  const Series& s = AllSeries()[index];
  std::vector<char> out(s.compressed.GetBufferLength());
  for (auto _ : state) {
    if (!s.compressed.GetBuffer(out.data())) state.SkipWithError("GDCM decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.pixels.size()));
}

void Prepare() {
  std::vector<Series>& all = AllSeries();
  for (const Series& s : all) {
    // Both sides must give the source pixels before their times mean anything.
    std::vector<char> ours(s.pixels.size()), peer(s.compressed.GetBufferLength());
    // A refused stream and a wrong pixel give the same message. It is only printed: the benchmarks
    // still run.
    if (!DecodeOurs(s, ours) || ours != s.pixels)
      std::printf("%s: our decoding differs from the source\n", s.name.c_str());
    if (!s.compressed.GetBuffer(peer.data()) || peer != s.pixels)
      std::printf("%s: GDCM's decoding differs\n", s.name.c_str());
    std::printf("RleLjpeg %s: %zu bytes of pixels, %zu compressed in %zu fragments\n", s.name.c_str(), s.pixels.size(),
                s.file.bytes.size(), s.frames.size());
  }
}

const bench::RegisterSubject kSubject{{
    .name = "RleLjpeg",
    .target = 1.00,
    .benchmarks =
        [] {
          // Walks kSeries rather than AllSeries, so registering the names does not set off the
          // encoding.
          for (size_t i = 0; i < std::size(kSeries); ++i) {
            const std::string name = kSeries[i].name;
            // The index is captured by value because the function runs after this loop has ended.
            bench::Add("RleLjpeg/Ours/" + name, [i](benchmark::State& s) {
              Ours(s, i);
            })->Unit(benchmark::kMillisecond);
            bench::Add("RleLjpeg/Gdcm/" + name, [i](benchmark::State& s) {
              Gdcm(s, i);
            })->Unit(benchmark::kMillisecond);
          }
        },
    .prepare = Prepare,
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          // These names must equal the registered ones letter for letter, as the ratio finds its
          // two sides by them.
          for (const SeriesKind& k : kSeries)
            bench::AddRatio(lines, reporter, std::string("ours/GDCM ") + k.name, std::string("RleLjpeg/Ours/") + k.name,
                            std::string("RleLjpeg/Gdcm/") + k.name);
          return lines;
        },
    .cleanup = {},
    .command = {},
}};

}  // namespace
