#pragma once
// The only door to the operating system. win32/ makes the Windows calls; posix/ does the same
// job with POSIX calls (its ANSI code page is UTF-8). Nothing above this folder includes a
// system header of either side.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace platform {

// Reads at most `maxBytes` from the start of a file in one read (0 when it cannot be opened or read).
size_t ReadFileHead(const std::u16string& path, uint8_t* buffer, size_t maxBytes);

enum class ReadResult { ok, cannotOpen, tooLarge, noMemory };

// A regular file opened for positional reads for the length of one call, closed by the
// destructor. Nothing is mapped: a file truncated or a share that drops while it is read gives a
// short read, never a fault in the host. Anything but a regular file (a named pipe, a device, a
// socket, a folder) is refused without blocking.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool Open(const std::u16string& path);
  bool IsOpen() const { return handle_ != kClosed; }
  // The size and last-write stamp seen by Open; together they tell whether the file changed
  // since an earlier open (the stamp is in the platform's own units).
  uint64_t Size() const { return size_; }
  uint64_t LastWriteStamp() const { return stamp_; }
  // Reads up to `count` bytes at `position` in pieces of at most 64 MiB; returns how many arrived
  // (fewer at the end of the file or when a read fails).
  size_t ReadAt(uint64_t position, uint8_t* buffer, size_t count);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
  uint64_t size_ = 0;
  uint64_t stamp_ = 0;
};

// Reads a whole file into `bytes`: `fileSize` is the size reported before reading; a file larger
// than `sizeLimit` (or than memory can address) is refused. Reads in pieces of at most
// `readChunk` bytes; a failed or empty read ends the read, and `bytes` is shrunk to what arrived.
ReadResult ReadWholeFile(const std::u16string& path, uint64_t sizeLimit, size_t readChunk, ByteBuffer& bytes,
                         uint64_t& fileSize);

// What a path names, seen without opening it (nothing blocks, nothing is held open).
enum class PathKind { missing, regularFile, folder, other };
struct PathFacts {
  PathKind kind = PathKind::missing;
  uint64_t size = 0;
  uint64_t lastWriteStamp = 0;  // the units of FileReader::LastWriteStamp
  uint32_t headerTime = 0;      // the form LastWriteHeaderTime gives
  bool symbolicLink = false;    // the last component is a symbolic link (the facts are its target's)
};
PathFacts LookAtPath(const std::u16string& path);
// The names of one folder looked at as LookAtPath(ChildPath(folder, name)) would, with the folder's
// own path resolved once rather than for every name (a folder of a thousand files costs one
// lookup of its path). Holds the folder open until destroyed; never a file in it.
class FolderLook {
 public:
  explicit FolderLook(const std::u16string& folder);
  ~FolderLook();
  FolderLook(const FolderLook&) = delete;
  FolderLook& operator=(const FolderLook&) = delete;

  const std::u16string& Folder() const { return folder_; }
  PathFacts LookAt(std::u16string_view name) const;

 private:
  static constexpr intptr_t kClosed = -1;
  std::u16string folder_;
  intptr_t handle_ = kClosed;
};

// Whether `path`, with its symbolic links resolved, lies below `folder` (resolved likewise; empty
// for the current folder). On Windows the names are taken as they are: true.
bool PathStaysBelow(const std::u16string& folder, const std::u16string& path);

// The folder part of `path` up to and including its last separator; empty when it has none.
std::u16string FolderOfPath(const std::u16string& path);
// `name` inside `folder` (a FolderOfPath result, or empty for the current folder).
std::u16string ChildPath(const std::u16string& folder, std::u16string_view name);
// Whether names that differ only in case name different files here (POSIX file systems): then a
// name written in another case is found with FolderNames.
bool NamesAreCaseSensitive();
// The names in a folder, "." and ".." left out; false when it cannot be read.
bool FolderNames(const std::u16string& folder, std::vector<std::u16string>& names);

// How this platform's file manager reads an entry header. Total Commander (Windows) reads FileTime
// as a local DOS date-time, FileAttr as Windows attributes and a backslash between folders; Double
// Commander elsewhere reads FileTime as Unix seconds, FileAttr as a Unix mode and splits on '/'.
//
// The file's last-write time in this platform's header form: a local DOS date-time
// (date << 16 | time, 0 when the DOS form cannot hold it) on Windows, Unix seconds clamped into the
// signed 32-bit field elsewhere. False when it cannot be had.
bool LastWriteHeaderTime(const std::u16string& path, uint32_t& headerTime);
// FileAttr of a listed file: FILE_ATTRIBUTE_ARCHIVE on Windows, a regular file's mode 0100644
// elsewhere.
int HeaderFileAttributes();
// The separator between folder names in an entry name.
char16_t EntryFolderSeparator();
// The Size argument of a progress call that sets the current file's bar to `percent` (0..100):
// Double Commander takes -1000 - percent for that bar, Total Commander -percent (its first bar;
// 0 then reads as no bytes, which moves nothing).
int ProgressPercentSize(int percent);

enum class WriteResult { ok, createFailed, writeFailed, aborted };

// Told the byte count of each piece once it is written; false asks to stop.
using WrittenPieceListener = bool (*)(void* context, size_t bytes);

// A file written piece by piece: Create makes (or truncates) it, Write appends a piece, Finish
// gives it the archive's time and closes it, Remove closes and deletes it. Closed by the destructor
// otherwise, keeping what was written. `headerTime` is the form LastWriteHeaderTime gives: on
// Windows a DOS date-time, which becomes the last-write time when it holds a valid one; elsewhere
// Unix seconds, which become the last-write time exactly (0, a time that could not be had, leaves
// the file's own). Creation and access times are left alone.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool Create(const std::u16string& path);
  bool IsOpen() const { return handle_ != kClosed; }
  // Writes all `size` bytes; false when a write fails.
  bool Write(const uint8_t* data, size_t size);
  void Finish(uint32_t headerTime);
  void Remove();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
  std::u16string path_;
};

// Creates (or truncates) `path` and writes `content` in pieces of at most `writeChunk` bytes.
// A failed write leaves the partial file; a listener that asks to stop gets the file removed
// (aborted). The file then gets `headerTime` as FileWriter::Finish gives it.
WriteResult WriteWholeFile(const std::u16string& path, const uint8_t* content, size_t size, size_t writeChunk,
                           uint32_t headerTime, WrittenPieceListener listener = nullptr,
                           void* listenerContext = nullptr);

// ANSI code page (CP_ACP) to UTF-16; a null pointer is empty text.
std::u16string AnsiToWide(const char* text);

// UTF-16 to the ANSI code page into a fixed field, cut at the field's end; the last byte is 0.
void WideToAnsiField(std::u16string_view text, char* field, size_t fieldSize);

// Number of UTF-16 units `bytes` converts to in `codePage` (0 when the code page is unusable or
// the conversion fails), and the conversion itself.
size_t CodePageMeasure(uint32_t codePage, const char* bytes, size_t count);
std::u16string CodePageConvert(uint32_t codePage, const char* bytes, size_t count);

// UTF-16 to UTF-8, without byte order mark.
std::string WideToUtf8(std::u16string_view text);
// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
std::u16string Utf8ToWide(std::string_view text);

}  // namespace platform
