#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

std::string NativePath(const std::u16string& path) { return WideToUtf8(path); }

// Asks for transparent huge pages under a large buffer before it is first touched: a 2 GiB file
// then costs a thousand page faults instead of half a million, which roughly halves the time to
// load it. A hint only; where huge pages are unavailable nothing changes.
void AdviseHugePages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  if (size < 4 * kHugePage) return;
  uintptr_t first = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

size_t ReadFileHead(const std::u16string& path, uint8_t* buffer, size_t maxBytes) {
  std::string native = NativePath(path);
  if (native.empty()) return 0;
  // O_NONBLOCK: a named pipe with no writer would otherwise hold the open for ever.
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  ssize_t got = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    got = read(fd, buffer, maxBytes);
    if (got < 0) got = 0;
  }
  close(fd);
  return size_t(got);
}

ReadResult ReadWholeFile(const std::u16string& path, uint64_t sizeLimit, size_t readChunk, ByteBuffer& bytes,
                         uint64_t& fileSize) {
  std::string native = NativePath(path);
  if (native.empty()) return ReadResult::cannotOpen;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::cannotOpen;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return ReadResult::cannotOpen;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  fileSize = uint64_t(st.st_size);
  if (fileSize > sizeLimit) {
    close(fd);
    return ReadResult::tooLarge;
  }
  if (fileSize > uint64_t(SIZE_MAX / 2)) {
    close(fd);
    return ReadResult::noMemory;
  }
  try {
    bytes.clear();
    bytes.reserve(size_t(fileSize));
    AdviseHugePages(bytes.data(), bytes.capacity());
    bytes.resize(size_t(fileSize));
  } catch (const std::bad_alloc&) {
    close(fd);
    return ReadResult::noMemory;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    size_t want = bytes.size() - done;
    if (want > readChunk) want = readChunk;
    ssize_t got = read(fd, bytes.data() + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  close(fd);
  bytes.resize(done);
  return ReadResult::ok;
}

FileReader::~FileReader() {
  if (handle_ != kClosed) close(int(handle_));
}

bool FileReader::Open(const std::u16string& path) {
  if (handle_ != kClosed) close(int(handle_));
  handle_ = kClosed;
  std::string native = NativePath(path);
  if (native.empty()) return false;
  // O_NONBLOCK: opening a named pipe with no writer would otherwise wait for one for ever.
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return false;
  }
  handle_ = fd;
  size_ = uint64_t(st.st_size);
  stamp_ = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
  return true;
}

size_t FileReader::ReadAt(uint64_t position, uint8_t* buffer, size_t count) {
  if (handle_ == kClosed) return 0;
  constexpr size_t kPiece = size_t(64) << 20;
  size_t done = 0;
  while (done < count) {
    size_t want = count - done < kPiece ? count - done : kPiece;
    uint64_t at = position + done;
    if (at > uint64_t(INT64_MAX)) break;
    ssize_t got = pread(int(handle_), buffer + done, want, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

namespace {

// Double Commander reads FileTime as signed Unix seconds.
uint32_t HeaderSeconds(const struct stat& st) {
  int64_t seconds = int64_t(st.st_mtim.tv_sec);
  if (seconds < INT32_MIN) seconds = INT32_MIN;
  if (seconds > INT32_MAX) seconds = INT32_MAX;
  return uint32_t(int32_t(seconds));
}

}  // namespace

bool LastWriteHeaderTime(const std::u16string& path, uint32_t& headerTime) {
  std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || stat(native.c_str(), &st) != 0) return false;
  headerTime = HeaderSeconds(st);
  return true;
}

namespace {

// What `st` (of the name's target when the name is a symbolic link) says of the name.
PathFacts FactsOf(const struct stat& st, bool symbolicLink) {
  PathFacts facts;
  facts.symbolicLink = symbolicLink;
  if (S_ISDIR(st.st_mode)) {
    facts.kind = PathKind::folder;
  } else if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    facts.kind = PathKind::other;
  } else {
    facts.kind = PathKind::regularFile;
    facts.size = uint64_t(st.st_size);
  }
  facts.lastWriteStamp = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
  facts.headerTime = HeaderSeconds(st);
  return facts;
}

}  // namespace

PathFacts LookAtPath(const std::u16string& path) {
  PathFacts facts;
  std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || lstat(native.c_str(), &st) != 0) return facts;
  if (!S_ISLNK(st.st_mode)) return FactsOf(st, false);
  facts.symbolicLink = true;
  if (stat(native.c_str(), &st) != 0) return facts;
  return FactsOf(st, true);
}

FolderLook::FolderLook(const std::u16string& folder) : folder_(folder) {
  const std::string native = folder.empty() ? std::string(".") : NativePath(folder);
  if (native.empty()) return;
#ifdef O_PATH
  // Only a place to look up names from: as a path lookup, it needs the folder's search permission alone.
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
#endif
  const int fd = open(native.c_str(), kFlags);
  if (fd >= 0) handle_ = fd;
}

FolderLook::~FolderLook() {
  if (handle_ != kClosed) close(int(handle_));
}

PathFacts FolderLook::LookAt(std::u16string_view name) const {
  if (handle_ == kClosed) return LookAtPath(ChildPath(folder_, name));
  PathFacts facts;
  const std::string native = WideToUtf8(name);
  struct stat st {};
  if (native.empty() || fstatat(int(handle_), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return facts;
  if (!S_ISLNK(st.st_mode)) return FactsOf(st, false);
  facts.symbolicLink = true;
  if (fstatat(int(handle_), native.c_str(), &st, 0) != 0) return facts;
  return FactsOf(st, true);
}

std::u16string FolderOfPath(const std::u16string& path) {
  const size_t cut = path.rfind(u'/');
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

std::u16string ChildPath(const std::u16string& folder, std::u16string_view name) {
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'/') path += u'/';
  path += name;
  return path;
}

bool PathStaysBelow(const std::u16string& folder, const std::u16string& path) {
  char* base = realpath(folder.empty() ? "." : NativePath(folder).c_str(), nullptr);
  char* resolved = realpath(NativePath(path).c_str(), nullptr);
  bool below = false;
  if (base && resolved) {
    const std::string_view b(base), r(resolved);
    below = r.size() > b.size() && r.compare(0, b.size(), b) == 0 && (b == "/" || r[b.size()] == '/');
  }
  free(base);
  free(resolved);
  return below;
}

bool NamesAreCaseSensitive() { return true; }

bool FolderNames(const std::u16string& folder, std::vector<std::u16string>& names) {
  std::string native = NativePath(folder.empty() ? std::u16string(u".") : folder);
  DIR* dir = opendir(native.c_str());
  if (!dir) return false;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.push_back(Utf8ToWide(name));
  }
  closedir(dir);
  return true;
}

int HeaderFileAttributes() { return int(S_IFREG | 0644); }

char16_t EntryFolderSeparator() { return u'/'; }

int ProgressPercentSize(int percent) { return -1000 - (percent < 0 ? 0 : percent > 100 ? 100 : percent); }

FileWriter::~FileWriter() {
  if (handle_ != kClosed) close(int(handle_));
}

bool FileWriter::Create(const std::u16string& path) {
  if (handle_ != kClosed) close(int(handle_));
  handle_ = kClosed;
  path_ = path;
  std::string native = NativePath(path);
  if (native.empty()) return false;
  int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool FileWriter::Write(const uint8_t* data, size_t size) {
  if (handle_ == kClosed) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = write(int(handle_), data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += size_t(wrote);
  }
  return true;
}

void FileWriter::Finish(uint32_t headerTime) {
  if (handle_ == kClosed) return;
  // Double Commander shows FileTime as signed Unix seconds: the extracted file gets that very
  // second, with no DOS rounding.
  if (headerTime != 0) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(int32_t(headerTime));
    times[1].tv_nsec = 0;
    futimens(int(handle_), times);
  }
  close(int(handle_));
  handle_ = kClosed;
}

void FileWriter::Remove() {
  if (handle_ == kClosed) return;
  close(int(handle_));
  handle_ = kClosed;
  const std::string native = NativePath(path_);
  if (!native.empty()) unlink(native.c_str());
}

WriteResult WriteWholeFile(const std::u16string& path, const uint8_t* content, size_t size, size_t writeChunk,
                           uint32_t headerTime, WrittenPieceListener listener, void* listenerContext) {
  FileWriter file;
  if (!file.Create(path)) return WriteResult::createFailed;
  for (size_t done = 0; done < size;) {
    const size_t want = size - done < writeChunk ? size - done : writeChunk;
    if (!file.Write(content + done, want)) return WriteResult::writeFailed;
    done += want;
    if (listener && !listener(listenerContext, want)) {
      file.Remove();
      return WriteResult::aborted;
    }
  }
  file.Finish(headerTime);
  return WriteResult::ok;
}

}  // namespace platform
