#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

#include "dicom/dicom_file.h"
#include "platform/platform.h"

namespace {

// The run that holds `position`, or null.
const ResidentRun* RunAt(const std::vector<ResidentRun>& runs, uint64_t position) {
  auto after = std::upper_bound(runs.begin(), runs.end(), position,
                                [](uint64_t p, const ResidentRun& run) { return p < run.position; });
  if (after == runs.begin()) return nullptr;
  const ResidentRun& run = *(after - 1);
  return position - run.position < run.length ? &run : nullptr;
}

}  // namespace

uint64_t DicomFile::ResidentLength(uint64_t position, uint64_t count) const {
  if (runs.empty()) {
    if (position >= bytes.size()) return 0;
    return std::min<uint64_t>(count, bytes.size() - position);
  }
  const ResidentRun* run = RunAt(runs, position);
  if (!run) return 0;
  return std::min<uint64_t>(count, run->length - (position - run->position));
}

const uint8_t* DicomFile::Resident(uint64_t position, uint64_t count) const {
  if (runs.empty()) {
    if (position > bytes.size() || count > bytes.size() - position) return nullptr;
    return bytes.data() + size_t(position);
  }
  if (count == 0) {
    if (position > dataSize) return nullptr;
    return bytes.data();
  }
  const ResidentRun* run = RunAt(runs, position);
  if (!run || count > run->length - (position - run->position)) return nullptr;
  return bytes.data() + run->at + size_t(position - run->position);
}

struct DataReader::Open {
  platform::FileReader file;
  bool ok = false;
};

DataReader::DataReader(const DicomFile& file) : file_(file) {}

DataReader::~DataReader() { delete open_; }

bool DataReader::Append(uint64_t position, uint64_t count, ByteBuffer& out) {
  const uint64_t size = file_.DataSize();
  if (position > size || count > size - position) return false;
  if (count > uint64_t(std::numeric_limits<ptrdiff_t>::max()) - out.size()) throw std::bad_alloc();
  const size_t start = out.size();
  uint64_t done = 0;
  while (done < count) {
    const uint64_t at = position + done;
    const uint64_t held = file_.ResidentLength(at, count - done);
    if (held > 0) {
      const uint8_t* first = file_.Resident(at, held);
      out.insert(out.end(), first, first + size_t(held));
      done += held;
      continue;
    }
    // Not held: read from the file up to the next byte that is held, or to the end.
    uint64_t gap = count - done;
    auto next = std::upper_bound(file_.runs.begin(), file_.runs.end(), at,
                                 [](uint64_t p, const ResidentRun& run) { return p < run.position; });
    if (next != file_.runs.end() && next->position - at < gap) gap = next->position - at;
    if (file_.runs.empty() || file_.source.path.empty()) {
      out.resize(start);
      return false;
    }
    if (!open_) {
      open_ = new Open();
      open_->ok = open_->file.Open(file_.source.path) && open_->file.Size() == file_.source.size &&
                  open_->file.LastWriteStamp() == file_.source.lastWriteStamp;
    }
    bool ok = open_->ok;
    if (ok) {
      const size_t before = out.size();
      out.resize(before + size_t(gap));
      ok = open_->file.ReadAt(at, out.data() + before, size_t(gap)) == gap;
    }
    if (!ok) {
      out.resize(start);
      readFailed = true;
      // Pictures made at open on several threads may each fail a read.
      std::atomic_ref<bool>(file_.dataReadFailed).store(true, std::memory_order_relaxed);
      return false;
    }
    done += gap;
  }
  return true;
}

bool DataReader::Copy(uint64_t position, uint64_t count, size_t piece, const PieceSink& sink) {
  const uint64_t size = file_.DataSize();
  if (position > size || count > size - position || piece == 0) return false;
  ByteBuffer buffer;
  for (uint64_t done = 0; done < count;) {
    const uint64_t at = position + done;
    const uint64_t want = std::min<uint64_t>(count - done, piece);
    // A piece held whole in memory is handed over where it lies; others are put together.
    if (const uint8_t* held = file_.Resident(at, want)) {
      if (!sink(held, size_t(want))) return false;
      done += want;
      continue;
    }
    buffer.clear();
    if (!Append(at, want, buffer) || !sink(buffer.data(), buffer.size())) return false;
    done += want;
  }
  return true;
}
