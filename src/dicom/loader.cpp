#include <algorithm>
#include <new>

#include "base/format_text.h"
#include "dicom/data_loader.h"
#include "dicom/dicom_file.h"
#include "dicom/inflate.h"
#include "dicom/parser.h"
#include "dicom/post_parse.h"
#include "dicom/values.h"
#include "dictionary/character_sets.h"
#include "dictionary/transfer_syntax.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kMaxFileSize = 0x7FFFFFFF00ull;  // 549,755,813,632 bytes

// A deflated data set cannot be read piece by piece: it is inflated into memory, up to this many
// bytes on every target. Deflate is used for structured reports and other element-heavy data
// sets; 256 MiB of them is far beyond any real one, and the 32-bit DLL can always hold it (the
// growing buffer needs at most one and a half times as much at once).
constexpr size_t kMaxInflatedBytes = size_t(256) << 20;
// Of the deflated stream, at most what can inflate to that budget is read: stored blocks, the
// least compressing, add 5 bytes in 65,535.
constexpr uint64_t kMaxDeflatedRead = uint64_t(kMaxInflatedBytes) + uint64_t(kMaxInflatedBytes) / 8;

// The largest gap between what is held and a read ahead of it that is read along with it.
constexpr uint64_t kLargestHoleFilled = uint64_t(64) << 10;

// The one defined term that selects the code page (PS3.3 C.12.1.1.2): the first value, or,
// when it is empty, everything after the first backslash.
std::string CharsetTerm(const std::string& value) {
  size_t slash = value.find('\\');
  if (slash == std::string::npos) return value;
  std::string first = TrimValue(value.substr(0, slash));
  if (!first.empty()) return first;
  return TrimValue(value.substr(slash + 1));
}

// One byte of the data, fetched while loading; 0 past the end.
uint8_t ByteAt(DicomFile& file, uint64_t position) {
  if (position >= file.DataSize()) return 0;
  if (!file.Resident(position, 1) && file.loader) DataLoaderFetch(*file.loader, position, 1);
  const uint8_t* p = file.Resident(position, 1);
  return p ? *p : 0;
}

uint16_t U16At(DicomFile& file, uint64_t position) {
  return uint16_t(ByteAt(file, position) | ByteAt(file, position + 1) << 8);
}

bool LoadData(DicomFile& file);

}  // namespace

// Reads the file as the parse asks: each fetch extends the last run held in memory or starts a
// new one; bytes the parse passes over are let go, so that what stays is the file less its bulk
// values.
class DataLoader {
 public:
  DataLoader(DicomFile& file, platform::FileReader& in, const LoadOptions& options)
      : file_(file),
        in_(in),
        firstRead_(std::max<uint64_t>(options.firstRead, 1)),
        longestRead_(std::max(options.longestRead, firstRead_)),
        nextRead_(firstRead_) {}

  void Fetch(uint64_t position, uint64_t count) {
    const uint64_t size = file_.dataSize;
    if (position >= size) return;
    count = std::min(count, size - position);
    std::vector<ResidentRun>& runs = file_.runs;
    uint64_t from = position;
    if (!runs.empty()) {
      const ResidentRun& last = runs.back();
      const uint64_t lastEnd = last.position + last.length;
      if (position >= last.position && position <= lastEnd) {
        if (position + count <= lastEnd) return;
        from = lastEnd;
      } else if (position < last.position) {
        // Behind the last run: the parse moves forward only, so this is a value it looks back
        // at; read it without keeping it apart from the run order.
        return;
      } else {
        // Ahead of the last run. The bytes between were not let go (those the parse passed over
        // end at resumeAt_): they are read too when they are few, so that a look ahead of the
        // parse, such as at a VR before its header is read, leaves no hole the parse would then
        // read across.
        const uint64_t resume = std::max(lastEnd, resumeAt_);
        if (position >= resume && position - resume <= kLargestHoleFilled) from = resume;
      }
    }
    const bool extends = !runs.empty() && from == runs.back().position + runs.back().length;
    nextRead_ = extends ? std::min(nextRead_ * 2, longestRead_) : firstRead_;
    uint64_t want = std::max(position + count - from, nextRead_);
    want = std::min(want, size - from);
    ByteBuffer& bytes = file_.bytes;
    const size_t at = bytes.size();
    bytes.resize(at + size_t(want));
    const size_t got = in_.ReadAt(from, bytes.data() + at, size_t(want));
    bytes.resize(at + got);
    if (got < want) {
      // The file is shorter than it was when opened: the data ends where the reading did.
      file_.dataSize = from + got;
      changed_ = true;
    }
    if (got == 0) return;
    if (extends)
      runs.back().length += got;
    else
      runs.push_back(ResidentRun{from, got, at});
  }

  void Drop(uint64_t from, uint64_t to) {
    std::vector<ResidentRun>& runs = file_.runs;
    if (runs.empty() || to <= from) return;
    ResidentRun& last = runs.back();
    const uint64_t lastEnd = last.position + last.length;
    if (from >= lastEnd || from < last.position) return;
    ByteBuffer& bytes = file_.bytes;
    const size_t cut = last.at + size_t(from - last.position);
    if (to >= lastEnd) {
      last.length = from - last.position;
      bytes.resize(cut);
    } else {
      // Bytes read ahead beyond the value stay, as a run of their own.
      const uint64_t tail = lastEnd - to;
      bytes.erase(bytes.begin() + ptrdiff_t(cut), bytes.begin() + ptrdiff_t(last.at + size_t(to - last.position)));
      last.length = from - last.position;
      runs.push_back(ResidentRun{to, tail, cut});
    }
    if (runs.back().length == 0) runs.pop_back();
    if (!runs.empty() && runs.size() >= 2 && runs[runs.size() - 2].length == 0) runs.erase(runs.end() - 2);
    resumeAt_ = to;
    nextRead_ = firstRead_;
  }

  bool Changed() const { return changed_; }

 private:
  DicomFile& file_;
  platform::FileReader& in_;
  const uint64_t firstRead_;
  const uint64_t longestRead_;
  uint64_t nextRead_;
  uint64_t resumeAt_ = 0;
  bool changed_ = false;
};

void DataLoaderFetch(DataLoader& loader, uint64_t position, uint64_t count) { loader.Fetch(position, count); }
void DataLoaderDrop(DataLoader& loader, uint64_t from, uint64_t to) { loader.Drop(from, to); }

bool LoadDicomFile(const std::u16string& path, DicomFile& file, const LoadOptions& options) {
  file = DicomFile();
  platform::FileReader in;
  if (!in.Open(path)) return false;
  if (in.Size() > kMaxFileSize || in.Size() == 0) return false;
  file.source = DataSource{path, in.Size(), in.LastWriteStamp()};
  file.fileSize = in.Size();
  file.dataSize = in.Size();
  DataLoader loader(file, in, options);
  file.loader = &loader;
  bool loaded = false;
  try {
    loader.Fetch(0, std::max<uint64_t>(options.firstRead, 1));
    loaded = !file.runs.empty() && LoadData(file);
  } catch (...) {
    file.loader = nullptr;
    throw;
  }
  file.loader = nullptr;
  if (loaded && loader.Changed() && file.warning.empty())
    file.warning = FormatText(u"File changed while it was read (ends at offset %llu)", file.dataSize);
  if (file.bytes.capacity() - file.bytes.size() > file.bytes.size() / 2) file.bytes.shrink_to_fit();
  file.runs.shrink_to_fit();
  return loaded;
}

bool LoadDicomBytes(DicomFile& file) { return LoadData(file); }

namespace {

// Inflates the data set behind the meta group (PS3.5 A.5): the data then is the bytes before the
// data set followed by the inflated stream, all held in memory.
InflateStatus InflateDataSet(DicomFile& file, uint64_t dataSet, InflateDamage& damage) {
  const uint64_t n = file.DataSize();
  ByteBuffer compressed;
  ByteBuffer inflated;
  if (file.runs.empty()) {
    inflated.assign(file.bytes.begin(), file.bytes.begin() + std::ptrdiff_t(dataSet));
  } else {
    // Read from the file, past whatever the meta group's parse let go. A file that cannot be
    // read as it was opened leaves no data set.
    DataReader reader(file);
    if (!reader.Append(0, dataSet, inflated) ||
        !reader.Append(dataSet, std::min(n - dataSet, kMaxDeflatedRead), compressed)) {
      file.bytes = std::move(inflated);
      file.runs.clear();
      file.loader = nullptr;
      damage = InflateDamage::inputEnded;
      return InflateStatus::damaged;
    }
  }
  const uint8_t* input = file.runs.empty() ? file.bytes.data() + dataSet : compressed.data();
  const size_t length = file.runs.empty() ? size_t(n - dataSet) : compressed.size();
  // The output starts as a copy of the bytes before the data set and the inflated bytes are
  // appended behind them, so a large data set is not copied once more after inflating (earlier
  // bytes in the output are not part of the deflate window: InflateRaw counts distances from
  // where its output began). It is trimmed, at the cost of one more copy, only when over a third
  // of it would stay unused.
  const InflateStatus status = InflateRaw(std::span(input, length), inflated, kMaxInflatedBytes, &damage);
  compressed = ByteBuffer();
  file.bytes = std::move(inflated);
  file.runs.clear();
  file.dataSize = 0;
  file.loader = nullptr;  // everything is in memory now
  if (file.bytes.capacity() - file.bytes.size() > file.bytes.size() / 2) file.bytes.shrink_to_fit();
  return status;
}

bool LoadData(DicomFile& file) {
  const uint64_t n = file.DataSize();
  uint64_t start = 0;
  bool explicitGuess = true;
  if (n >= 132 && ByteAt(file, 128) == 'D' && ByteAt(file, 129) == 'I' && ByteAt(file, 130) == 'C' &&
      ByteAt(file, 131) == 'M') {
    file.hasPreamble = true;
    start = 132;
  } else {
    if (n < 8) return false;
    uint16_t group = U16At(file, 0);
    if (group != 0x0002 && group != 0x0008) return false;
    explicitGuess = IsKnownVr(ByteAt(file, 4), ByteAt(file, 5));
  }

  uint64_t dataSet = start;
  if (n - start >= 8 && U16At(file, start) == 0x0002) {
    // PS3.10 7.1: the meta group is explicit VR little endian whatever the data set's encoding.
    const ParseMode meta{.explicitVr = true, .bigEndian = false, .metaGroupOnly = true};
    ParseElements(file, dataSet, n, file.metaElements, meta, 0);
  }

  for (const DicomElement& e : file.metaElements)
    if (e.group == 0x0002 && e.element == 0x0010) file.transferSyntax = TrimValue(ElementView(file, e));

  file.bigEndian = false;
  if (!file.transferSyntax.empty()) {
    const TransferSyntax& syntax = DescribeTransferSyntax(file.transferSyntax);
    file.explicitVr = syntax.encoding != DataSetEncoding::implicitVrLittleEndian;
    file.bigEndian = syntax.encoding == DataSetEncoding::explicitVrBigEndian;
    if (syntax.deflated) file.deflated = true;
  } else if (!file.hasPreamble) {
    file.explicitVr = explicitGuess;
  } else {
    file.explicitVr = n >= 6 && dataSet <= n - 6 && IsKnownVr(ByteAt(file, dataSet + 4), ByteAt(file, dataSet + 5));
  }

  InflateDamage damage = InflateDamage::none;
  const InflateStatus inflated = file.deflated ? InflateDataSet(file, dataSet, damage) : InflateStatus::complete;

  const ParseMode mode{.explicitVr = file.explicitVr, .bigEndian = file.bigEndian};
  uint64_t position = dataSet;
  ParseElements(file, position, file.DataSize(), file.elements, mode, 0);
  file.parsedTo = position;
  file.parseComplete = position >= file.DataSize();
  // Past the budget the data set is listed as if the file ended there, and the header says why;
  // so it is for a damaged stream, whose listing ends where the parse of what was inflated ended.
  if (inflated == InflateStatus::budgetReached)
    file.warning = FormatText(u"Deflated data set larger than %llu MiB: listed up to offset %llu",
                              uint64_t(kMaxInflatedBytes >> 20), uint64_t(file.bytes.size()));
  else if (inflated == InflateStatus::damaged) {
    std::u16string text = FormatText(
        damage == InflateDamage::invalidData
            ? u"Deflated data set damaged (invalid deflate data after %llu inflated bytes): listed up to offset %llu"
            : u"Deflated data set damaged (stream ends before its final block, %llu bytes inflated): listed up to "
              u"offset %llu",
        uint64_t(file.bytes.size() - std::min<uint64_t>(dataSet, file.bytes.size())), uint64_t(position));
    // A parse that stopped before the inflated bytes ended says why after it.
    if (position < file.bytes.size() && !file.warning.empty()) text += u"; " + file.warning;
    if (text.size() > 1023) text.resize(1023);
    file.warning = std::move(text);
  }

  if (file.elements.empty() && file.metaElements.empty()) return false;
  if (!file.hasPreamble && file.elements.empty()) return false;

  if (const DicomElement* charset = FindElement(file, 0x0008, 0x0005))
    file.codePage = CharsetCodePage(CharsetTerm(TrimValue(ElementView(file, *charset))));
  CompleteElementTree(file);
  return true;
}

}  // namespace
