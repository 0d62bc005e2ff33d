#include "archive/entry_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "archive/dicomdir_tree.h"
#include "archive/documents.h"
#include "archive/picture_entries.h"
#include "archive/picture_producers.h"
#include "archive/producers.h"
#include "base/format_text.h"
#include "base/thread_budget.h"
#include "codecs/dispatch.h"
#include "dicom/encapsulated_frames.h"
#include "dicom/values.h"
#include "dictionary/tag_dictionary.h"
#include "dictionary/transfer_syntax.h"
#include "imaging/dct_colour.h"
#include "imaging/encode_image.h"
#include "imaging/image_description.h"
#include "imaging/overlay.h"
#include "imaging/provenance.h"
#include "imaging/render_frame.h"
#include "listing/listing.h"
#include "listing/structured_report.h"

namespace {

constexpr uint16_t kPixelDataGroup = 0x7FE0;
constexpr uint16_t kPixelDataElement = 0x0010;

// UN values shorter than this are left to Tags.txt, which shows them whole.
constexpr uint32_t kMinListedUnLength = 64;

// The first frame number a compressed or native frame name shows is 1, padded to four digits.
constexpr int kFrameNumberWidth = 4;

bool IsListedRawValue(const DicomElement& e) {
  if (e.encapsulated || e.length == 0) return false;
  if (e.group == kPixelDataGroup && e.element == kPixelDataElement) return false;
  for (const char* vr : {"OB", "OW", "OF", "OD", "OL", "OV"})
    if (e.HasVr(vr)) return true;
  return e.HasVr("UN") && e.length >= kMinListedUnLength;
}

uint64_t SpansLength(const std::vector<FragmentSpan>& spans) {
  uint64_t total = 0;
  for (const FragmentSpan& span : spans) total += span.length;
  return total;
}

// Whether the concatenated spans begin with SOI (FF D8): only then does the stream producer
// insert the provenance segment, so only then does the listed size count it.
bool StreamBeginsWithSoi(const DicomFile& file, const std::vector<FragmentSpan>& spans) {
  const uint64_t size = file.DataSize();
  ByteBuffer head;
  DataReader reader(file);
  for (const FragmentSpan& span : spans) {
    if (span.offset > size || span.length > size - span.offset) return false;  // the producer fails on it
    // The open keeps the first bytes of every fragment: this reads nothing from the file.
    if (!reader.Append(span.offset, std::min<uint64_t>(span.length, 2 - head.size()), head)) return false;
    if (head.size() == 2) return head[0] == 0xFF && head[1] == 0xD8;
  }
  return false;
}

// The first frame's spans concatenated for the trial decode, leaving out those beyond the data.
ByteBuffer TrialStream(const DicomFile& file, const FrameSpans& frame) {
  const uint64_t size = file.DataSize();
  ByteBuffer stream;
  DataReader reader(file);
  for (const FragmentSpan& span : frame) {
    if (span.offset > size || span.length > size - span.offset) continue;
    if (!reader.Append(span.offset, span.length, stream)) break;
  }
  return stream;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// ---------------------------------------------------------------------------------------------
// Rendered pictures. The picture producers (NativeFrameProducer, IconProducer, OverlayProducer,
// CompressedFrameProducer) belong to the imaging side; these hooks are where their entries join.

enum class FrameRendering { none, ownDecoding, platformDecoding };

bool OwnDecoding(const DicomFile& file, const ImageDescription& description) {
  return IsDecodableTransferSyntax(file) &&
         ClassifyImage(DecodedFrameDescription(file, description)) != ImageClass::unsupported;
}

// Every frame of the pixel data as a numbered PNG and JPEG family sharing one renderer; frame i is
// member i and names its own number in the provenance.
struct FramePictures {
  uint32_t png = 0;
  uint32_t jpeg = 0;
  bool withJpeg = true;
};

// Without a JPEG picture when the frame's own stream is listed as Frame_nnnn.jpg: that stream is
// already the frame's JPEG file, and a rendered one of the same name would collide with it.
FramePictures AddFramePictureFamilies(ArchiveHandle& handle, std::function<bool(uint32_t, ByteBuffer&)> render,
                                      bool withJpeg = true) {
  auto picture = std::make_shared<PictureSource>();
  picture->render = std::move(render);
  picture->provenanceIsMember = true;
  FramePictures families;
  families.withJpeg = withJpeg;
  for (ImageFormat format :
       withJpeg ? std::vector{ImageFormat::png, ImageFormat::jpeg} : std::vector{ImageFormat::png}) {
    EntryFamily family;
    family.prefix = u"Images\\Frame_";
    family.numberWidth = kFrameNumberWidth;
    family.suffix = format == ImageFormat::png ? u".png" : u".jpg";
    family.picture = picture;
    family.format = format;
    family.handle = &handle;
    (format == ImageFormat::png ? families.png : families.jpeg) = handle.entries.AddFamily(std::move(family));
  }
  return families;
}

void AddFramePicturePair(ArchiveHandle& handle, const FramePictures& families, uint32_t frame, uint64_t estimate) {
  handle.entries.Add(families.png, frame,
                     estimate + ProvenanceSize(ImageFormat::png, handle.archivePath, int32_t(frame)), true);
  if (families.withJpeg)
    handle.entries.Add(families.jpeg, frame,
                       estimate + ProvenanceSize(ImageFormat::jpeg, handle.archivePath, int32_t(frame)), true);
}

void AddNativeFramePictures(ArchiveHandle& handle, const ImageDescription& description, int32_t count) {
  const uint64_t estimate = RenderedImageSize(description);
  const FramePictures families = AddFramePictureFamilies(
      handle,
      [file = &handle.file, description, tables = std::make_shared<PlanTables>()](uint32_t frame, ByteBuffer& out) {
        return RenderNativeFrame(*file, description, int32_t(frame), out, tables.get());
      });
  for (int32_t i = 0; i < count; ++i) AddFramePicturePair(handle, families, uint32_t(i), estimate);
}

// ---------------------------------------------------------------------------------------------

// JPEG 2000 family syntaxes our decoder does not take may still be decoded by the platform's
// imaging component: one trial encode of the first frame decides for all frames.
bool PlatformDecodes(const DicomFile& file, const std::vector<FrameSpans>& frames) {
  if (DescribeTransferSyntax(file.transferSyntax).platform != PlatformDecoder::jpeg2000) return false;
  // A syntax our own decoder takes is never handed on: a frame whose image class we do not render stays a
  // stream on every platform, where Linux's imaging component would decode it and Windows' could not.
  if (IsDecodableTransferSyntax(file)) return false;
  if (frames.empty()) return false;
  const ByteBuffer stream = TrialStream(file, frames[0]);
  ByteBuffer png;
  return EncodeImage(stream.data(), stream.size(), ImageFormat::png, png);
}

FrameRendering ChooseFrameRendering(const DicomFile& file, const ImageDescription& description,
                                    const std::vector<FrameSpans>& frames) {
  if (OwnDecoding(file, description)) return FrameRendering::ownDecoding;
  if (PlatformDecodes(file, frames)) return FrameRendering::platformDecoding;
  return FrameRendering::none;
}

// The frames' spans in one array: frame k is spans[first[k]] up to spans[first[k + 1]].
struct FrameTable {
  std::vector<FragmentSpan> spans;
  std::vector<size_t> first;
  std::vector<FragmentSpan> Frame(uint32_t k) const {
    return std::vector<FragmentSpan>(spans.begin() + ptrdiff_t(first[k]), spans.begin() + ptrdiff_t(first[k + 1]));
  }
};

void AddEncapsulatedPixelData(ArchiveHandle& handle, const ImageDescription& description) {
  const DicomFile& file = handle.file;
  const SyntaxExtension kind = TransferSyntaxExtension(file.transferSyntax);
  std::vector<FrameSpans> frames = SplitEncapsulatedFrames(file, *description.pixelData, description.numberOfFrames);
  if (kind.video) {
    std::vector<FragmentSpan> all;
    for (const FrameSpans& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    AddStreamEntry(handle, u"Images\\Video" + std::u16string(kind.extension), std::move(all), -1);
    return;
  }
  const FrameRendering rendering = ChooseFrameRendering(file, description, frames);
  // Rows and columns come from the file; a negative one estimates nothing rather than 2^64.
  const uint64_t platformEstimate =
      uint64_t(std::max(description.rows, 0)) * uint64_t(std::max(description.columns, 0)) * 3;
  const bool streamIsJpeg = kind.extension == u".jpg";

  auto table = std::make_shared<FrameTable>();
  size_t spanCount = 0;
  for (const FrameSpans& frame : frames) spanCount += frame.size();
  table->spans.reserve(spanCount);
  table->first.reserve(frames.size() + 1);
  std::vector<uint64_t> streamSizes(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    table->first.push_back(table->spans.size());
    table->spans.insert(table->spans.end(), frames[i].begin(), frames[i].end());
    streamSizes[i] = SpansLength(frames[i]);
    if (streamIsJpeg && StreamBeginsWithSoi(file, frames[i]))
      streamSizes[i] += ProvenanceSize(ImageFormat::jpeg, handle.archivePath, int32_t(i));
  }
  table->first.push_back(table->spans.size());
  frames = std::vector<FrameSpans>();

  FramePictures pictures;
  if (rendering == FrameRendering::ownDecoding) {
    pictures = AddFramePictureFamilies(
        handle,
        [file = &handle.file, description, table, tables = std::make_shared<PlanTables>()](uint32_t k,
                                                                                           ByteBuffer& out) {
          return RenderCompressedFrame(*file, DescribeFrame(*file, description, int32_t(k)), table->Frame(k), out,
                                       tables.get());
        },
        !streamIsJpeg);
  } else if (rendering == FrameRendering::platformDecoding) {
    // The platform's imaging component decodes the frame's own stream.
    pictures = AddFramePictureFamilies(handle, [file = &handle.file, table](uint32_t k, ByteBuffer& out) {
      return AppendSpans(*file, table->Frame(k), out);
    });
  }
  EntryFamily streams;
  streams.prefix = u"Images\\Frame_";
  streams.numberWidth = kFrameNumberWidth;
  streams.suffix = std::u16string(kind.extension);
  streams.produce = [handle = &handle, table, streamIsJpeg](uint32_t k, ByteBuffer& out) {
    return StreamProducer{handle, table->Frame(k), streamIsJpeg ? int32_t(k) : -1}(out);
  };
  streams.copy = [handle = &handle, table, streamIsJpeg](uint32_t k, const PieceSink& sink) {
    return StreamProducer{handle, table->Frame(k), streamIsJpeg ? int32_t(k) : -1}.Copy(sink);
  };
  const uint32_t streamFamily = handle.entries.AddFamily(std::move(streams));
  const size_t count = table->first.size() - 1;
  for (size_t i = 0; i < count; ++i) {
    if (rendering == FrameRendering::ownDecoding)
      AddFramePicturePair(handle, pictures, uint32_t(i), RenderedImageSize(DecodedFrameDescription(file, description)));
    else if (rendering == FrameRendering::platformDecoding)
      AddFramePicturePair(handle, pictures, uint32_t(i), platformEstimate);
    handle.entries.Add(streamFamily, uint32_t(i), streamSizes[i], false);
  }
}

// The raw value beside the pictures is named after the element it is: Float and Double Float Pixel
// Data keep their Binary entry too, as every other float value does.
std::u16string RawPixelDataName(SampleFormat format) {
  if (format == SampleFormat::float32) return u"Images\\FloatPixelData.raw";
  if (format == SampleFormat::float64) return u"Images\\DoubleFloatPixelData.raw";
  return u"Images\\PixelData.raw";
}

void AddNativePixelData(ArchiveHandle& handle, const ImageDescription& description) {
  if (ClassifyImage(description) != ImageClass::unsupported)
    AddNativeFramePictures(handle, description, NativeFrameCount(description));
  const DicomElement& pixelData = *description.pixelData;
  if (pixelData.length != 0)
    AddValueEntry(handle, RawPixelDataName(description.sampleFormat), pixelData.valueOffset, pixelData.length);
}

void AddPixelDataEntries(ArchiveHandle& handle) {
  ImageDescription description;
  if (!DescribeImage(handle.file, handle.file.elements, description)) return;
  if (description.pixelData->encapsulated)
    AddEncapsulatedPixelData(handle, description);
  else
    AddNativePixelData(handle, description);
}

}  // namespace

void AddTextEntry(ArchiveHandle& handle, std::u16string name, std::u16string_view text) {
  auto bytes = std::make_shared<ByteBuffer>(ByteBuffer{0xEF, 0xBB, 0xBF});
  bytes->reserve(text.size() + 3);
  // Converted a piece at a time, so that a long listing is never held twice in UTF-8; a piece
  // never ends between the two halves of a surrogate pair.
  constexpr size_t kPiece = 64 * 1024;
  for (size_t at = 0; at < text.size();) {
    size_t piece = std::min(kPiece, text.size() - at);
    if (at + piece < text.size() && text[at + piece - 1] >= 0xD800 && text[at + piece - 1] <= 0xDBFF) --piece;
    const std::string utf8 = WideToUtf8(text.substr(at, piece));
    const size_t end = bytes->size();
    bytes->resize(end + utf8.size());
    std::memcpy(bytes->data() + end, utf8.data(), utf8.size());
    at += piece;
  }
  VirtualEntry entry;
  entry.name = std::move(name);
  entry.size = bytes->size();
  entry.producer = TextProducer{std::move(bytes)};
  handle.entries.push_back(std::move(entry));
}

namespace {

// Tags.txt or a Structures text, measured at open and made again from the loaded file when the
// host asks for it: the listing depends on nothing but the file in memory, so the bytes are the
// ones measured.
struct ListingProducer {
  enum class Text { tags, metaGroup, sequence };
  const ArchiveHandle* handle = nullptr;
  Text text = Text::tags;
  size_t element = 0;  // a sequence's index among the data set's elements
  bool reportCut = false;
  std::u16string headerLines;  // of Tags.txt
  uint64_t size = 0;

  bool operator()(ByteBuffer& out) const {
    const DicomFile& file = handle->file;
    switch (text) {
      case Text::tags:
        out = MakeListingTexts(file, handle->archivePath, reportCut ? kStructuredReportCutWarning : u"", headerLines)
                  .tags;
        break;
      case Text::metaGroup: out = MetaGroupListing(file); break;
      case Text::sequence: out = SequenceListing(file, file.elements[element]); break;
    }
    return out.size() == size;
  }
};

void AddListingEntry(ArchiveHandle& handle, std::u16string name, ListingProducer producer) {
  VirtualEntry entry;
  entry.name = std::move(name);
  entry.size = producer.size;
  entry.producer = std::move(producer);
  handle.entries.push_back(std::move(entry));
}

}  // namespace

void AddValueEntry(ArchiveHandle& handle, std::u16string name, uint64_t position, uint32_t length) {
  EntryFamily family;
  family.prefix = std::move(name);
  const ValueProducer producer{&handle, position, length};
  family.produce = [producer](uint32_t, ByteBuffer& out) { return producer(out); };
  family.copy = [producer](uint32_t, const PieceSink& sink) { return producer.Copy(sink); };
  handle.entries.Add(handle.entries.AddFamily(std::move(family)), 0, length, false);
}

void AddStreamEntry(ArchiveHandle& handle, std::u16string name, std::vector<FragmentSpan> spans,
                    int32_t provenanceIndex) {
  uint64_t size = SpansLength(spans);
  if (provenanceIndex >= 0 && StreamBeginsWithSoi(handle.file, spans))
    size += ProvenanceSize(ImageFormat::jpeg, handle.archivePath, provenanceIndex);
  EntryFamily family;
  family.prefix = std::move(name);
  auto producer = std::make_shared<const StreamProducer>(StreamProducer{&handle, std::move(spans), provenanceIndex});
  family.produce = [producer](uint32_t, ByteBuffer& out) { return (*producer)(out); };
  family.copy = [producer](uint32_t, const PieceSink& sink) { return producer->Copy(sink); };
  handle.entries.Add(handle.entries.AddFamily(std::move(family)), 0, size, false);
}

SyntaxExtension TransferSyntaxExtension(std::string_view uid) {
  const TransferSyntax& syntax = DescribeTransferSyntax(uid);
  return {syntax.extension, syntax.video};
}

std::u16string_view DocumentExtension(std::string_view mimeType) {
  struct Kind {
    std::string_view text;
    std::u16string_view extension;
  };
  static constexpr Kind kKinds[] = {{"pdf", u".pdf"}, {"xml", u".xml"}, {"text", u".txt"},
                                    {"stl", u".stl"}, {"obj", u".obj"}, {"mtl", u".mtl"}};
  // MIME types are case-insensitive (RFC 2045 5.1): CDA is "text/XML" (PS3.3 C.24.2.1).
  std::string lower(mimeType);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const Kind& kind : kKinds)
    if (lower.find(kind.text) != std::string::npos) return kind.extension;
  return u".bin";
}

int32_t NativeFrameCount(const ImageDescription& description) {
  const ImageDescription& d = description;
  if (HasBitSamples(d)) return StoredBitFrames(d);
  if (!d.pixelData || d.rows <= 0 || d.columns <= 0 || d.samplesPerPixel <= 0 || d.bitsAllocated < 8) return 0;
  // Rows and columns from the file may be near 2^31 each: the product saturates rather than wraps.
  uint64_t frameSize = SaturatingMultiply(uint64_t(description.rows), uint64_t(description.columns));
  frameSize = SaturatingMultiply(frameSize, uint64_t(description.samplesPerPixel));
  frameSize = SaturatingMultiply(frameSize, uint64_t(description.bitsAllocated / 8));
  if (IsYbr422(description)) frameSize = NativeFrameBytes(description);
  if (frameSize == 0) return 0;
  const uint64_t whole = description.pixelData->length / frameSize;
  return int32_t(std::min<uint64_t>(uint64_t(std::max(description.numberOfFrames, 1)), whole));
}

namespace {

std::atomic<int32_t> gOpenThreadLimit{0};

// The entries one thread makes in a row: the PNG and the JPEG of one picture encode the same bitmap,
// which is rendered (and its frame decoded) once, for the first of the two, and kept for the other.
struct PreproductionJob {
  size_t first = 0;
  size_t last = 0;  // inclusive
};

// The open's threads that no job holds: a job lends the second encoding of its bitmap to one of
// them, so that the PNG and the JPEG of a picture are made side by side. The number of threads
// working never passes OpenThreadCount(), nor the helpers the process-wide budget grants.
class SpareThreads {
 public:
  explicit SpareThreads(int32_t count) : count_(count) {}
  bool Take() {
    int32_t n = count_.load();
    while (n > 0)
      if (count_.compare_exchange_weak(n, n - 1)) return true;
    return false;
  }
  void Give() { count_.fetch_add(1); }

 private:
  std::atomic<int32_t> count_;
};

// Encodes entries k and k + 1 of one bitmap, the second on a spare thread when there is one.
void EncodePicturePair(const EntryList& list, const std::vector<size_t>& estimated, size_t k, const ByteBuffer& bitmap,
                       std::vector<ByteBuffer>& contents, std::vector<char>& made, SpareThreads& spare) {
  std::exception_ptr failure;
  std::thread helper;
  // The second thread also takes a helper from the process-wide budget, which the frame decoders and
  // other opening archives share; without one, both encodings are made here.
  if (spare.Take()) {
    if (AcquireHelperThreads(1) == 1) {
      try {
        helper = std::thread([&, k] {
          try {
            made[k + 1] = list.EncodePicture(estimated[k + 1], bitmap, contents[k + 1]);
          } catch (...) {
            failure = std::current_exception();
          }
        });
      } catch (...) {
        ReleaseHelperThreads(1);
        spare.Give();  // no thread to be had: both encodings are made here
      }
    } else {
      spare.Give();
    }
  }
  auto joinHelper = [&] {
    if (!helper.joinable()) return;
    helper.join();
    ReleaseHelperThreads(1);
    spare.Give();
  };
  try {
    made[k] = list.EncodePicture(estimated[k], bitmap, contents[k]);
    if (!helper.joinable()) made[k + 1] = list.EncodePicture(estimated[k + 1], bitmap, contents[k + 1]);
  } catch (...) {
    joinHelper();
    throw;
  }
  joinHelper();
  if (failure) std::rethrow_exception(failure);
}

// Makes the estimated entries of `job`, writing only their own slots of `contents` and `made`.
void RunPreproductionJob(const EntryList& list, const std::vector<size_t>& estimated, const PreproductionJob& job,
                         std::vector<ByteBuffer>& contents, std::vector<char>& made, SpareThreads& spare) {
  ByteBuffer bitmap;
  bool bitmapMade = false;
  for (size_t k = job.first; k <= job.last; ++k) {
    const size_t i = estimated[k];
    const EntryFamily& family = list.FamilyOf(i);
    if (family.picture) {
      if (k == job.first) bitmapMade = family.picture->render && family.picture->render(list.At(i).member, bitmap);
      if (bitmapMade && k < job.last) {
        EncodePicturePair(list, estimated, k, bitmap, contents, made, spare);
        ++k;
        continue;
      }
      made[k] = bitmapMade && list.EncodePicture(i, bitmap, contents[k]);
    } else {
      made[k] = list.Produce(i, contents[k]);
    }
  }
}

}  // namespace

int32_t OpenThreadCount() {
  int32_t limit = gOpenThreadLimit.load(std::memory_order_relaxed);
  if (limit <= 0) limit = std::min(UsableCores(), int32_t(4));
  return std::min(limit, kMaxOpenThreads);
}

void SetOpenThreadLimit(int32_t limit) { gOpenThreadLimit.store(limit, std::memory_order_relaxed); }

void PreproduceEstimatedEntries(ArchiveHandle& handle) {
  EntryList& list = handle.entries;
  std::vector<size_t> estimated;
  uint64_t estimatedBytes = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list.At(i).sizeIsEstimate) continue;
    if (estimated.size() == kMaxPreproducedEntries) return;
    estimated.push_back(i);
    estimatedBytes += list.Size(i);  // each estimate is below 2^34: the sum cannot wrap
  }
  if (estimatedBytes > kMaxPreproducedBytes) return;
  if (estimated.empty()) return;

  std::vector<PreproductionJob> jobs;
  for (size_t k = 0; k < estimated.size(); ++k) {
    const size_t i = estimated[k];
    const EntryFamily& family = list.FamilyOf(i);
    if (!jobs.empty() && family.picture) {
      const size_t previous = estimated[jobs.back().last];
      const EntryFamily& before = list.FamilyOf(previous);
      if (before.picture == family.picture && list.At(previous).member == list.At(i).member) {
        jobs.back().last = k;
        continue;
      }
    }
    jobs.push_back({k, k});
  }

  std::vector<ByteBuffer> contents(estimated.size());
  std::vector<char> made(estimated.size(), 0);
  // Each thread holds one bitmap at a time, each of a different picture among those whose estimates
  // the budget above bounds, as it bounds everything kept; a spare thread encodes from the bitmap of
  // the job that lends it work, and holds none of its own. The threads are joined before the open
  // returns, so none outlives it; none is started anywhere else (nothing in the module's entry point
  // or in static initialisation).
  const size_t threads = std::min(jobs.size(), size_t(OpenThreadCount()));
  SpareThreads spare(OpenThreadCount() - int32_t(threads));
  if (threads <= 1) {
    for (const PreproductionJob& job : jobs) RunPreproductionJob(list, estimated, job, contents, made, spare);
  } else {
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&]() {
      try {
        for (size_t j = next.fetch_add(1); j < jobs.size() && !stop.load(); j = next.fetch_add(1))
          RunPreproductionJob(list, estimated, jobs[j], contents, made, spare);
        spare.Give();  // no job left for this thread: it may encode for one still running
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        stop.store(true);
      }
    };
    // The helpers come from the process-wide budget that the frame decoders' helpers share, so that
    // pictures decoded on several threads at once do not multiply the threads at work.
    const int32_t granted = AcquireHelperThreads(int32_t(threads - 1));
    std::vector<std::thread> helpers;
    try {
      helpers.reserve(size_t(granted));
      for (int32_t t = 0; t < granted; ++t) helpers.emplace_back(work);
    } catch (...) {
      // A helper that cannot be started leaves its share to the threads already running.
    }
    ReleaseHelperThreads(granted - int32_t(helpers.size()));
    work();
    for (std::thread& helper : helpers) helper.join();
    ReleaseHelperThreads(int32_t(helpers.size()));
    // An allocation failure in any thread fails the open as it does on one thread.
    if (failure) std::rethrow_exception(failure);
  }

  std::vector<bool> failed(list.size());
  for (size_t k = 0; k < estimated.size(); ++k) {
    if (made[k])
      list.Keep(estimated[k], std::move(contents[k]));
    else
      failed[estimated[k]] = true;
  }
  list.Retain([&failed](size_t i) { return !failed[i]; });
}

void BuildEntryList(ArchiveHandle& handle) {
  const DicomFile& file = handle.file;
  // A structured report's tree cut at its depth limit is also said in Tags.txt's header.
  StructuredReportText report = StructuredReport(file);
  // A DICOMDIR also lists the files it references; the header says what was found of them.
  DicomdirTree dicomdir;
  const bool isDicomdir = IsMediaStorageDirectory(file);
  if (isDicomdir) dicomdir = ReadDicomdirTree(file, handle.archivePath);
  // Tags.txt holds every line of the Structures listings: each element is formatted once to
  // measure them all; each text is made again when the host asks for it.
  std::u16string headerLines = isDicomdir ? DicomdirHeaderLines(dicomdir) : std::u16string();
  const ListingTexts texts =
      MeasureListingTexts(file, handle.archivePath, report.cut ? kStructuredReportCutWarning : u"", headerLines);
  using Text = ListingProducer::Text;
  AddListingEntry(handle, u"Tags.txt", {&handle, Text::tags, 0, report.cut, std::move(headerLines), texts.size});
  if (!file.metaElements.empty())
    AddListingEntry(handle, u"Structures\\FileMetaInformation.txt",
                    {&handle, Text::metaGroup, 0, false, {}, 3 + texts.metaGroup.length});

  size_t sequence = 0;
  for (size_t i = 0; i < file.elements.size(); ++i) {
    const DicomElement& e = file.elements[i];
    if (e.HasVr("SQ")) {
      AddListingEntry(handle,
                      FormatText(u"Structures\\%04X-%04X_%S.txt", unsigned(e.group), unsigned(e.element),
                                 TagKeyword(e.group, e.element)),
                      {&handle, Text::sequence, i, false, {}, 3 + texts.sequences[sequence++].length});
      continue;
    }
    if (!IsListedRawValue(e)) continue;
    if (e.group == 0x0042 && e.element == 0x0011) {
      std::u16string_view extension = u".bin";
      if (const DicomElement* mimeType = FindElement(file, 0x0042, 0x0012))
        extension = DocumentExtension(ElementBytes(file, *mimeType));
      AddValueEntry(handle, u"Documents\\EncapsulatedDocument" + std::u16string(extension), e.valueOffset,
                    EncapsulatedDocumentLength(file, e));
      continue;
    }
    AddValueEntry(
        handle,
        FormatText(u"Binary\\%04X-%04X_%S.bin", unsigned(e.group), unsigned(e.element), TagKeyword(e.group, e.element)),
        e.valueOffset, e.length);
  }

  if (report.present) AddTextEntry(handle, u"Documents\\StructuredReport.txt", report.text);
  report = StructuredReportText();

  AddPixelDataEntries(handle);
  AddIconPictureEntries(handle);
  AddOverlayPictureEntries(handle);
  if (isDicomdir) AddDicomdirEntries(handle, std::move(dicomdir));
  PreproduceEstimatedEntries(handle);
}
