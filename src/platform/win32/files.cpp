/*
 * Wraps Win32 file calls for reading, writing and inspecting files, and adds path helpers that
 * follow Windows naming. Paths arrive as UTF-16 strings and go straight to the wide API.
 * FileReader and FileWriter each keep one handle as an integer, with kClosed meaning none, and
 * close it in their destructors. Modification times appear in two forms: a 64-bit FILETIME stamp,
 * and a 32-bit local DOS time that LastWriteHeaderTime and LookAtPath produce and
 * FileWriter::Finish turns back into a file time.
 */
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace platform {
namespace {

// wchar_t is 16 bits wide on Windows, so the units can be passed on unconverted. The pointer is
// valid only while `s` lives unchanged.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace

// Makes a single read, so a file shorter than maxBytes gives a smaller count. A result of 0 stands
// for a failure and for an empty file alike.
size_t ReadFileHead(const std::u16string& path, uint8_t* buffer, size_t maxBytes) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) return 0;
  // Tested before CreateFileW, for the reason given in FileReader::Open.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return 0;
  HANDLE file = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  if (!ReadFile(file, buffer, DWORD(maxBytes), &got, nullptr)) got = 0;
  CloseHandle(file);
  return got;
}

// Reads in pieces of at most readChunk bytes into a buffer sized beforehand from the file's
// length.
ReadResult ReadWholeFile(const std::u16string& path, uint64_t sizeLimit, size_t readChunk, ByteBuffer& bytes,
                         uint64_t& fileSize) {
  HANDLE file = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ReadResult::cannotOpen;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    CloseHandle(file);
    return ReadResult::cannotOpen;
  }
  // Set before the limit is checked, so the caller learns the size on tooLarge and noMemory too;
  // on cannotOpen it is left untouched.
  fileSize = uint64_t(size.QuadPart);
  if (fileSize > sizeLimit) {
    CloseHandle(file);
    return ReadResult::tooLarge;
  }
  // The 32-bit DLL cannot address a file of 4 GiB or more: refuse it rather than end the host.
  if (fileSize > uint64_t(SIZE_MAX / 2)) {
    CloseHandle(file);
    return ReadResult::noMemory;
  }
  try {
    bytes.assign(size_t(fileSize), 0);
  } catch (const std::bad_alloc&) {
    CloseHandle(file);
    return ReadResult::noMemory;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    size_t want = bytes.size() - done;
    if (want > readChunk) want = readChunk;
    DWORD got = 0;
    // A successful read of 0 bytes means the end of the file, which comes early if the file shrank
    // after it was measured.
    if (!ReadFile(file, bytes.data() + done, DWORD(want), &got, nullptr) || got == 0) break;
    done += got;
  }
  CloseHandle(file);
  // Drops the zeros no read has filled. The result is still ok after an early end, so bytes.size()
  // below fileSize is the sign of a short read.
  bytes.resize(done);
  return ReadResult::ok;
}

FileReader::~FileReader() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileReader::Open(const std::u16string& path) {
  // A reader can be reused: the former file is closed first, and after a failed Open the reader is
  // closed, not still on the old file.
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
  // Folders and devices are refused before anything is opened: opening a pipe or a console
  // device for reading may wait for a writer.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  HANDLE file = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  size_ = uint64_t(size.QuadPart);
  stamp_ = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  return true;
}

// Returns fewer than `count` bytes at the end of the file or on an error, and 0 when closed.
size_t FileReader::ReadAt(uint64_t position, uint8_t* buffer, size_t count) {
  if (handle_ == kClosed) return 0;
  constexpr size_t kPiece = size_t(64) << 20;
  size_t done = 0;
  while (done < count) {
    DWORD want = DWORD(count - done < kPiece ? count - done : kPiece);
    // The 64-bit position is split in two halves: 5 GiB is 0x140000000, giving Offset 0x40000000
    // and OffsetHigh 1.
    uint64_t at = position + done;
    // A synchronous handle reads at the position the OVERLAPPED structure gives.
    OVERLAPPED where{};
    where.Offset = DWORD(at & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(at >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + done, want, &got, &where) || got == 0) break;
    done += got;
  }
  return done;
}

bool LastWriteHeaderTime(const std::u16string& path, uint32_t& headerTime) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) return false;
  FILETIME local{};
  WORD date = 0, time = 0;
  // If either conversion fails, date and time stay 0 and the function still returns true.
  if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) FileTimeToDosDateTime(&local, &date, &time);
  // Date in the high half, time in the low: 2024-03-05 14:30:10 local gives 0x5865 and 0x73C5,
  // together 0x586573C5.
  headerTime = uint32_t(date) << 16 | time;
  return true;
}

PathFacts LookAtPath(const std::u16string& path) {
  PathFacts facts;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // An empty path or failed lookup returns the facts with their default values.
  if (path.empty() || !GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) return facts;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = PathKind::folder;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    facts.kind = PathKind::other;
  } else {
    facts.kind = PathKind::regularFile;
    facts.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  }
  // The stamp FileReader::Open takes from the same call.
  facts.lastWriteStamp = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  FILETIME local{};
  WORD date = 0, time = 0;
  if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) FileTimeToDosDateTime(&local, &date, &time);
  facts.headerTime = uint32_t(date) << 16 | time;
  return facts;
}

// Windows resolves each path whole; the folder is only remembered.
FolderLook::FolderLook(const std::u16string& folder) : folder_(folder) {}

FolderLook::~FolderLook() = default;

PathFacts FolderLook::LookAt(std::u16string_view name) const { return LookAtPath(ChildPath(folder_, name)); }

std::u16string FolderOfPath(const std::u16string& path) {
  // The separator stays in the result: "C:\a\b.txt" gives "C:\a\" and "C:b.txt" gives "C:". A bare
  // name gives an empty string.
  const size_t cut = path.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

std::u16string ChildPath(const std::u16string& folder, std::u16string_view name) {
  std::u16string path = folder;
  // No backslash after a colon: "C:" plus "b" must stay "C:b", relative to the drive's current
  // folder, while "C:\b" would name its root. An empty folder leaves the name relative.
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/' && path.back() != u':') path += u'\\';
  path += name;
  return path;
}

bool PathStaysBelow(const std::u16string&, const std::u16string&) { return true; }

// NTFS, FAT and CDFS match names without regard to case (and CDFS hides the ";1" version).
bool NamesAreCaseSensitive() { return false; }

bool FolderNames(const std::u16string&, std::vector<std::u16string>&) { return false; }

int HeaderFileAttributes() { return FILE_ATTRIBUTE_ARCHIVE; }

char16_t EntryFolderSeparator() { return u'\\'; }

// Clamps to 0..100 and negates: 40 gives -40, 150 gives -100, -5 gives 0.
int ProgressPercentSize(int percent) { return -(percent < 0 ? 0 : percent > 100 ? 100 : percent); }

FileWriter::~FileWriter() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileWriter::Create(const std::u16string& path) {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
  // Kept because Remove deletes by name.
  path_ = path;
  // CREATE_ALWAYS empties an existing file, and share mode 0 keeps others from opening it while it
  // is written.
  HANDLE file = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool FileWriter::Write(const uint8_t* data, size_t size) {
  if (handle_ == kClosed) return false;
  // One WriteFile call takes a 32-bit count: at most 64 MiB a call.
  constexpr size_t kPiece = size_t(64) << 20;
  size_t done = 0;
  while (done < size) {
    const DWORD want = DWORD(size - done < kPiece ? size - done : kPiece);
    DWORD wrote = 0;
    // Pieces written before the failure remain in the file.
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data + done, want, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

// Ends a successful write. The time is set while the handle is still open; a headerTime that does
// not convert leaves the file's time alone.
void FileWriter::Finish(uint32_t headerTime) {
  if (handle_ == kClosed) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  FILETIME local{}, utc{};
  if (DosDateTimeToFileTime(WORD(headerTime >> 16), WORD(headerTime & 0xFFFF), &local) &&
      LocalFileTimeToFileTime(&local, &utc))
    SetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);
  handle_ = kClosed;
}

void FileWriter::Remove() {
  if (handle_ == kClosed) return;
  // Closed before deleting: the handle shares nothing, so DeleteFileW would fail while it is open.
  // After Finish the handle is gone and Remove does nothing.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
  DeleteFileW(W(path_));
}

// Needs a writeChunk above 0 to advance. On writeFailed the destructor closes the file and the
// part written stays on disk; only an abort deletes it.
WriteResult WriteWholeFile(const std::u16string& path, const uint8_t* content, size_t size, size_t writeChunk,
                           uint32_t headerTime, WrittenPieceListener listener, void* listenerContext) {
  FileWriter file;
  if (!file.Create(path)) return WriteResult::createFailed;
  for (size_t done = 0; done < size;) {
    const size_t want = size - done < writeChunk ? size - done : writeChunk;
    if (!file.Write(content + done, want)) return WriteResult::writeFailed;
    done += want;
    // Called after each piece with that piece's size, not the running total. Refusing the last
    // piece still removes the file.
    if (listener && !listener(listenerContext, want)) {
      file.Remove();
      return WriteResult::aborted;
    }
  }
  file.Finish(headerTime);
  return WriteResult::ok;
}

}  // namespace platform
