// The committed peer-made fixtures of the codec tests, decoded by ours and by the peer on the same
// streams: the DICOM files of tests/data/rle and tests/data/lossless_jpeg (made by dcmtk and GDCM)
// against GDCM, the .jls streams of tests/data/jpeg_ls against CharLS and the .j2k and .jp2 files of
// tests/data/jpeg2000 against OpenJPEG on one thread. Each family's whole set is one batch per
// iteration; the fixtures are tiny, so a batch decodes the set as many times as takes a few
// milliseconds. One ratio ours / peer per family (lower is better).
#include <benchmark/benchmark.h>
#include <charls/charls.h>
#include <gdcmFragment.h>
#include <gdcmImage.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/producers.h"
#include "codecs/decoders.h"
#include "codecs/dispatch.h"
#include "codecs/jpeg2000/workers.h"
#include "dicom/dicom_file.h"
#include "dicom/encapsulated_frames.h"
#include "imaging/image_description.h"
#include "openjpeg_reference.h"
#include "ratios.h"

namespace {

enum class Codec { rle, losslessJpeg, jpegLs, jpeg2000 };

struct FamilyKind {
  Codec codec;
  // The last part of its benchmarks' names: the fixture folder's name, which a filter naming
  // another subject (JpegLs, Jpeg2000) does not match.
  const char* input;
  const char* label;          // in its ratio line
  const char* folder;         // under tests/data
  const char* extensions[2];  // of its fixture files
  const char* peerSide;       // the middle part of the peer's benchmark name
  const char* peer;
  double target;
};

constexpr double kSubjectTarget = 1.00;

constexpr FamilyKind kFamilies[] = {
    {Codec::rle, "rle", "RLE Lossless", "rle", {".dcm", nullptr}, "Gdcm", "GDCM", 1.00},
    {Codec::losslessJpeg, "lossless_jpeg", "lossless JPEG", "lossless_jpeg", {".dcm", nullptr}, "Gdcm", "GDCM", 1.00},
    {Codec::jpegLs, "jpeg_ls", "JPEG-LS", "jpeg_ls", {".jls", nullptr}, "CharLS", "CharLS", 1.25},
    {Codec::jpeg2000, "jpeg2000", "JPEG 2000", "jpeg2000", {".j2k", ".jp2"}, "OpenJpeg", "OpenJPEG", 1.00},
};

// A batch repeats its set until the faster side spends at least this long on it.
constexpr double kBatchSeconds = 0.005;

// One fixture file: its frames' whole streams and the geometry our decoder is given. For GDCM the
// same streams, one fragment per frame, in an image with the file's pixel attributes.
struct Fixture {
  std::string name;
  FrameGeometry geometry{};
  int32_t bitsStored = 0;
  std::vector<ByteBuffer> frames;
  gdcm::Image gdcm;
};

struct FixtureSet {
  std::vector<Fixture> fixtures;
  int64_t passes = 1;         // decodes of the whole set per iteration
  size_t peerBufferSize = 0;  // GDCM: the largest image it decodes
  size_t decodedBytes = 0;    // our output for one pass
};

std::vector<FixtureSet>& Sets() {
  static std::vector<FixtureSet> sets(std::size(kFamilies));
  return sets;
}

ByteBuffer ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool DecodeOurs(Codec codec, const FrameGeometry& g, const ByteBuffer& stream, ByteBuffer& out) {
  switch (codec) {
    case Codec::rle: return DecodeRleLossless(stream, g, out) == DecodeStatus::ok;
    case Codec::losslessJpeg: return DecodeLosslessJpeg(stream, g, out) == DecodeStatus::ok;
    case Codec::jpegLs: return DecodeJpegLs(stream, g, out) == DecodeStatus::ok;
    case Codec::jpeg2000:
      jpeg2000::SetThreadLimit(1);  // against OpenJPEG on one thread
      return DecodeJpeg2000(stream, g, out) == DecodeStatus::ok;
  }
  return false;
}

// The peer's decode of a whole fixture; `gdcmOut` holds at least the fixture's GDCM buffer.
bool DecodePeer(Codec codec, const Fixture& f, std::vector<char>& gdcmOut) {
  switch (codec) {
    case Codec::rle:
    case Codec::losslessJpeg: {
      const bool ok = f.gdcm.GetBuffer(gdcmOut.data());
      benchmark::DoNotOptimize(gdcmOut.data());
      return ok;
    }
    case Codec::jpegLs: {
      // Preparation has seen CharLS take every stream kept, so nothing throws here.
      std::vector<uint8_t> out;
      charls::jpegls_decoder::decode(f.frames[0], out);
      benchmark::DoNotOptimize(out.data());
      return true;
    }
    case Codec::jpeg2000: {
      j2k_test::ReferenceImage image;
      const bool ok = j2k_test::DecodeWithOpenJpeg(f.frames[0], image);
      benchmark::DoNotOptimize(image.planes.data());
      return ok;
    }
  }
  return false;
}

bool OursFixture(Codec codec, const Fixture& f) {
  bool ok = true;
  for (const ByteBuffer& stream : f.frames) {
    ByteBuffer out;
    ok = DecodeOurs(codec, f.geometry, stream, out) && ok;
    benchmark::DoNotOptimize(out.data());
  }
  return ok;
}

bool OursPass(Codec codec, const FixtureSet& set) {
  bool ok = true;
  for (const Fixture& f : set.fixtures) ok = OursFixture(codec, f) && ok;
  return ok;
}

bool PeerPass(Codec codec, const FixtureSet& set, std::vector<char>& gdcmOut) {
  bool ok = true;
  for (const Fixture& f : set.fixtures) ok = DecodePeer(codec, f, gdcmOut) && ok;
  return ok;
}

// GDCM's image of the fixture's frame streams, with the pixel attributes our loader read.
gdcm::Image GdcmImage(const DicomFile& file, const ImageDescription& d, const std::vector<ByteBuffer>& frames) {
  gdcm::Image image;
  image.SetNumberOfDimensions(frames.size() > 1 ? 3 : 2);
  image.SetDimension(0, unsigned(d.columns));
  image.SetDimension(1, unsigned(d.rows));
  if (frames.size() > 1) image.SetDimension(2, unsigned(frames.size()));
  image.SetPixelFormat(gdcm::PixelFormat(uint16_t(d.samplesPerPixel), uint16_t(d.bitsAllocated), uint16_t(d.bitsStored),
                                         uint16_t(d.bitsStored - 1), uint16_t(d.pixelRepresentation)));
  image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::GetPIType(d.photometric.c_str()));
  image.SetPlanarConfiguration(unsigned(d.planarConfiguration));
  image.SetTransferSyntax(gdcm::TransferSyntax::GetTSType(file.transferSyntax.c_str()));
  gdcm::SmartPointer<gdcm::SequenceOfFragments> fragments = new gdcm::SequenceOfFragments;
  for (const ByteBuffer& stream : frames) {
    gdcm::Fragment fragment;
    fragment.SetByteValue(reinterpret_cast<const char*>(stream.data()), uint32_t(stream.size()));
    fragments->AddFragment(fragment);
  }
  gdcm::DataElement pixels(gdcm::Tag(0x7FE0, 0x0010));
  pixels.SetVLToUndefined();
  pixels.SetValue(*fragments);
  image.SetDataElement(pixels);
  return image;
}

// A DICOM fixture's frames as our own loader splits them. False when it holds no encapsulated image.
bool LoadDicomFixture(const std::filesystem::path& path, Fixture& f) {
  DicomFile file;
  if (!LoadDicomFile(path.u16string(), file)) return false;
  ImageDescription d;
  if (!DescribeImage(file, file.elements, d) || !d.encapsulated) return false;
  f.geometry = FrameGeometry{d.rows, d.columns, d.samplesPerPixel, d.bitsAllocated};
  f.bitsStored = d.bitsStored;
  for (const FrameSpans& spans : SplitEncapsulatedFrames(file, *d.pixelData, d.numberOfFrames)) {
    ByteBuffer stream;
    if (!AppendSpans(file, spans, stream)) return false;
    f.frames.push_back(std::move(stream));
  }
  if (f.frames.empty()) return false;
  f.gdcm = GdcmImage(file, d, f.frames);
  return true;
}

// The samples of a decode, one value each: `bytes` wide little endian (ours), masked to `bits`.
std::vector<int64_t> Samples(const uint8_t* data, size_t size, int32_t bytes, int32_t bits) {
  std::vector<int64_t> samples(size / size_t(bytes));
  const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  for (size_t i = 0; i < samples.size(); ++i) {
    uint64_t v = 0;
    for (int32_t b = 0; b < bytes; ++b) v |= uint64_t(data[i * size_t(bytes) + size_t(b)]) << (8 * b);
    samples[i] = int64_t(v & mask);
  }
  return samples;
}

// The largest difference between our samples and the peer's, or nothing when their counts differ.
std::optional<int64_t> LargestDifference(const std::vector<int64_t>& ours, const std::vector<int64_t>& peer) {
  if (ours.size() != peer.size()) return std::nullopt;
  int64_t largest = 0;
  for (size_t i = 0; i < ours.size(); ++i) largest = std::max<int64_t>(largest, std::llabs(ours[i] - peer[i]));
  return largest;
}

// Decodes the fixture once on each side: false when a side refuses it (named in `refusedBy`), else
// `difference` says how far the two decodes are apart (nothing when their sizes differ).
bool DecodeBothOnce(Codec codec, Fixture& f, std::optional<int64_t>& difference, std::string& refusedBy,
                    size_t& decodedBytes) {
  ByteBuffer ours;
  for (const ByteBuffer& stream : f.frames) {
    ByteBuffer frame;
    if (!DecodeOurs(codec, f.geometry, stream, frame)) {
      refusedBy = "ours";
      return false;
    }
    ours.insert(ours.end(), frame.begin(), frame.end());
  }
  decodedBytes = ours.size();
  const int32_t bytes = f.geometry.bitsAllocated / 8;
  switch (codec) {
    case Codec::rle:
    case Codec::losslessJpeg: {
      std::vector<char> peer(f.gdcm.GetBufferLength());
      if (!f.gdcm.GetBuffer(peer.data())) {
        refusedBy = "GDCM";
        return false;
      }
      // GDCM sign-extends signed samples above their bits stored: the stored bits are compared.
      difference =
          LargestDifference(Samples(ours.data(), ours.size(), bytes, f.bitsStored),
                            Samples(reinterpret_cast<const uint8_t*>(peer.data()), peer.size(), bytes, f.bitsStored));
      return true;
    }
    case Codec::jpegLs: {
      std::vector<uint8_t> peer;
      try {
        const auto [info, interleave] = charls::jpegls_decoder::decode(f.frames[0], peer);
        const size_t pixels = size_t(info.width) * info.height;
        const size_t components = size_t(info.component_count);
        const int32_t peerBytes = info.bits_per_sample > 8 ? 2 : 1;
        const std::vector<int64_t> planes = Samples(peer.data(), peer.size(), peerBytes, 64);
        std::vector<int64_t> theirs(planes.size());
        // CharLS gives a frame without interleaving as planes.
        for (size_t i = 0; i < theirs.size(); ++i)
          theirs[i] = interleave == charls::interleave_mode::none ? planes[(i % components) * pixels + i / components]
                                                                  : planes[i];
        difference = LargestDifference(Samples(ours.data(), ours.size(), bytes, 64), theirs);
      } catch (const charls::jpegls_error&) {
        refusedBy = "CharLS";
        return false;
      }
      return true;
    }
    case Codec::jpeg2000: {
      j2k_test::ReferenceImage peer;
      if (!j2k_test::DecodeWithOpenJpeg(f.frames[0], peer)) {
        refusedBy = "OpenJPEG";
        return false;
      }
      const size_t pixels = size_t(peer.width) * size_t(peer.height);
      if (ours.size() != pixels * size_t(peer.components) * size_t(bytes)) return true;
      int64_t largest = 0;
      for (size_t i = 0; i < pixels; ++i)
        for (int32_t c = 0; c < peer.components; ++c)
          largest = std::max<int64_t>(
              largest, std::llabs(int64_t(j2k_test::OutputSample(ours, i * size_t(peer.components) + size_t(c), bytes,
                                                                 peer.isSigned)) -
                                  peer.planes[size_t(c)][i]));
      difference = largest;
      return true;
    }
  }
  return false;
}

// The geometry of a bare stream, from its own header as the peer reads it. False when the peer
// cannot read it.
bool StreamGeometry(Codec codec, const ByteBuffer& stream, FrameGeometry& g) {
  if (codec == Codec::jpegLs) {
    try {
      const charls::frame_info info = charls::jpegls_decoder(stream, true).frame_info();
      g = FrameGeometry{int32_t(info.height), int32_t(info.width), info.component_count,
                        info.bits_per_sample > 8 ? 16 : 8};
    } catch (const charls::jpegls_error&) {
      return false;
    }
    return true;
  }
  j2k_test::ReferenceImage image;
  if (!j2k_test::DecodeWithOpenJpeg(stream, image)) return false;
  g = FrameGeometry{image.height, image.width, image.components, image.precision <= 8 ? 8 : 16};
  return true;
}

// The least time of a few runs of `pass`, each repeating it `repeats` times, per pass.
template <class Pass>
double SecondsPerPass(Pass pass, int repeats = 1) {
  pass();  // caches and allocator warm
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) pass();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best / repeats;
}

// The fixtures on which ours is furthest behind the peer, timed one by one: where a family's ratio
// comes from.
std::string FurthestBehind(const FamilyKind& kind, const FixtureSet& set, std::vector<char>& gdcmOut) {
  struct Timed {
    const Fixture* fixture;
    double ours, peer;
  };
  std::vector<Timed> timed;
  for (const Fixture& f : set.fixtures) {
    const double ours = SecondsPerPass([&] { OursFixture(kind.codec, f); }, 10);
    const double peer = SecondsPerPass([&] { DecodePeer(kind.codec, f, gdcmOut); }, 10);
    timed.push_back({&f, ours, peer});
  }
  std::sort(timed.begin(), timed.end(),
            [](const Timed& a, const Timed& b) { return a.ours * b.peer > b.ours * a.peer; });
  std::string text;
  for (size_t i = 0; i < timed.size() && i < 3; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, " %s (%.1f us ours, %.1f us %s: %.2f)", timed[i].fixture->name.c_str(),
                  timed[i].ours * 1e6, timed[i].peer * 1e6, kind.peer, timed[i].ours / timed[i].peer);
    text += line;
  }
  return text;
}

void PrepareFamily(const FamilyKind& kind, FixtureSet& set) {
  const std::filesystem::path folder = std::filesystem::path(QUORLITH_TEST_DATA) / kind.folder;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    for (const char* wanted : kind.extensions)
      if (wanted != nullptr && extension == wanted) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());

  std::string skipped, differing;
  size_t frames = 0, compressed = 0;
  for (const std::filesystem::path& path : paths) {
    Fixture f;
    f.name = path.filename().string();
    bool readable = false;
    std::string refusedBy;
    if (kind.codec == Codec::rle || kind.codec == Codec::losslessJpeg) {
      readable = LoadDicomFixture(path, f);
      refusedBy = "our loader";
    } else {
      f.frames.push_back(ReadBytes(path));
      readable = StreamGeometry(kind.codec, f.frames[0], f.geometry);
      f.bitsStored = f.geometry.bitsAllocated;
      refusedBy = kind.peer;  // its header reader
    }
    std::optional<int64_t> difference;
    size_t decoded = 0;
    if (!readable || !DecodeBothOnce(kind.codec, f, difference, refusedBy, decoded)) {
      skipped += " " + f.name + " (" + refusedBy + ")";
      continue;
    }
    if (!difference || *difference != 0)
      differing += " " + f.name + (difference ? " (by up to " + std::to_string(*difference) + ")" : " (in size)");
    set.decodedBytes += decoded;
    frames += f.frames.size();
    for (const ByteBuffer& stream : f.frames) compressed += stream.size();
    if (kind.codec == Codec::rle || kind.codec == Codec::losslessJpeg)
      set.peerBufferSize = std::max(set.peerBufferSize, size_t(f.gdcm.GetBufferLength()));
    set.fixtures.push_back(std::move(f));
  }

  std::vector<char> gdcmOut(set.peerBufferSize);
  const double ours = SecondsPerPass([&] { OursPass(kind.codec, set); });
  const double peer = SecondsPerPass([&] { PeerPass(kind.codec, set, gdcmOut); });
  const double faster = std::min(ours, peer);
  set.passes = faster > 0 ? std::max<int64_t>(1, int64_t(std::ceil(kBatchSeconds / faster))) : 1;
  std::printf(
      "Fixtures %s: %zu of %zu fixtures used, %zu frames, %zu bytes compressed, %zu decoded; one pass %.1f us ours, "
      "%.1f us %s; %lld passes per batch\n",
      kind.input, set.fixtures.size(), paths.size(), frames, compressed, set.decodedBytes, ours * 1e6, peer * 1e6,
      kind.peer, static_cast<long long>(set.passes));
  if (!skipped.empty()) std::printf("  skipped, refused by:%s\n", skipped.c_str());
  if (!differing.empty()) std::printf("  decoded unlike %s:%s\n", kind.peer, differing.c_str());
  if (!set.fixtures.empty())
    std::printf("  furthest behind %s:%s\n", kind.peer, FurthestBehind(kind, set, gdcmOut).c_str());
}

void Ours(benchmark::State& state, size_t index) {
  const Codec codec = kFamilies[index].codec;
  const FixtureSet& set = Sets()[index];
  if (set.fixtures.empty()) state.SkipWithError("no fixture");
  for (auto _ : state) {
    bool ok = true;
    for (int64_t p = 0; p < set.passes; ++p) ok = OursPass(codec, set) && ok;
    if (!ok) {
      state.SkipWithError("our decoding failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * set.passes * int64_t(set.decodedBytes));
}

void Peer(benchmark::State& state, size_t index) {
  const Codec codec = kFamilies[index].codec;
  const FixtureSet& set = Sets()[index];
  if (set.fixtures.empty()) state.SkipWithError("no fixture");
  std::vector<char> gdcmOut(set.peerBufferSize);
  for (auto _ : state) {
    bool ok = true;
    for (int64_t p = 0; p < set.passes; ++p) ok = PeerPass(codec, set, gdcmOut) && ok;
    if (!ok) {
      state.SkipWithError("the peer's decoding failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * set.passes * int64_t(set.decodedBytes));
}

const bench::RegisterSubject kSubject{{
    .name = "Fixtures",
    .target = kSubjectTarget,
    .benchmarks =
        [] {
          // Ours and the peer alternate family by family, so that both sides of a ratio meet the same
          // load on the machine.
          for (size_t i = 0; i < std::size(kFamilies); ++i) {
            const FamilyKind& k = kFamilies[i];
            bench::Add(std::string("Fixtures/Ours/") + k.input, [i](benchmark::State& s) {
              Ours(s, i);
            })->Unit(benchmark::kMillisecond);
            bench::Add(std::string("Fixtures/") + k.peerSide + "/" + k.input, [i](benchmark::State& s) {
              Peer(s, i);
            })->Unit(benchmark::kMillisecond);
          }
        },
    .prepare =
        [] {
          // OpenJPEG decodes on one thread unless this variable asks for more.
          unsetenv("OPJ_NUM_THREADS");
          // GDCM warns on stderr at every colour lossless JPEG frame (its photometric check reads the
          // component count); printing is no part of decoding.
          gdcm::Trace::WarningOff();
          for (size_t i = 0; i < std::size(kFamilies); ++i) PrepareFamily(kFamilies[i], Sets()[i]);
        },
    .ratios =
        [](const bench::Reporter& reporter) {
          std::vector<bench::Ratio> lines;
          for (const FamilyKind& k : kFamilies) {
            const std::optional<double> target =
                k.target != kSubjectTarget ? std::optional<double>(k.target) : std::nullopt;
            bench::AddRatio(lines, reporter, std::string("ours/") + k.peer + " " + k.label + " fixtures",
                            std::string("Fixtures/Ours/") + k.input,
                            std::string("Fixtures/") + k.peerSide + "/" + k.input, target);
          }
          return lines;
        },
    .cleanup = {},
    .command = {},
}};

}  // namespace
