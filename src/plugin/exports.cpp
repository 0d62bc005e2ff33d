#include "plugin/exports.h"

#include <cstring>
#include <new>

#include "base/progress.h"
#include "platform/platform.h"
#include "plugin/host_side.h"
#include "plugin/plugin.h"

namespace {

std::u16string WideOrEmpty(const WcxWideChar* text) { return text ? std::u16string(text) : std::u16string(); }

// Advances the cursor to the next entry and returns its index.
size_t NextEntry(ArchiveHandle* handle) {
  handle->currentIndex = handle->nextIndex++;
  return handle->currentIndex;
}

void CopyWide(std::u16string_view text, WcxWideChar* field, size_t units) {
  size_t n = text.size() < units - 1 ? text.size() : units - 1;
  std::memcpy(field, text.data(), n * sizeof(WcxWideChar));
  field[n] = 0;
}

template <class Header>
void FillCommonFields(const ArchiveHandle& handle, size_t entry, Header* header) {
  header->Flags = 0;
  header->HostOS = 0;
  header->FileCRC = 0;
  header->FileTime = int(handle.entries.HeaderTime(entry, handle.archiveTime));
  header->UnpVer = 20;
  header->Method = 0;
  header->FileAttr = platform::HeaderFileAttributes();
}

template <class Header>
void FillSplitSizes(uint64_t size, Header* header) {
  header->PackSize = header->UnpSize = uint32_t(size);
  header->PackSizeHigh = header->UnpSizeHigh = uint32_t(size >> 32);
}

std::u16string_view Cut(const std::u16string& text, size_t units) {
  return std::u16string_view(text).substr(0, text.size() < units ? text.size() : units);
}

}  // namespace

ArchiveHandle* OpenArchiveCore(const std::u16string& path, int& result) {
  ArchiveHandle* handle = nullptr;
  try {
    handle = new ArchiveHandle();
    handle->archivePath = path;
    if (!LoadDicomFile(path, handle->file)) {
      delete handle;
      result = E_UNKNOWN_FORMAT;
      return nullptr;
    }
    BuildEntryList(*handle);
    uint32_t time = 0;
    if (platform::LastWriteHeaderTime(path, time)) handle->archiveTime = time;
  } catch (...) {
    delete handle;
    result = E_NO_MEMORY;
    return nullptr;
  }
  result = 0;
  return handle;
}

int ProcessCurrentEntry(ArchiveHandle& handle, int operation, const std::u16string& destination) {
  if (operation == PK_SKIP) return 0;
  if (handle.currentIndex >= handle.entries.size()) return E_BAD_DATA;
  EntryProgress progress(handle, HostEntryName(handle.entries.Name(handle.currentIndex)));
  handle.file.dataReadFailed = false;
  // The entry goes to the destination piece by piece as it is made: a value or stream of any
  // length costs one piece of memory. The file is created with the first piece, so an entry that
  // cannot be made at all leaves nothing behind.
  platform::FileWriter file;
  int writeFailure = 0;
  const PieceSink write = [&](const uint8_t* data, size_t size) {
    if (operation == PK_TEST) return true;
    if (!file.IsOpen() && !file.Create(destination)) {
      writeFailure = E_ECREATE;
      return false;
    }
    if (!file.Write(data, size)) {
      writeFailure = E_EWRITE;
      return false;
    }
    if (!EntryProgress::OnWritten(&progress, size)) {
      writeFailure = E_EABORTED;
      return false;
    }
    return true;
  };
  bool copied = false;
  if (handle.entries.IsCached(handle.currentIndex)) {
    copied = handle.entries.Copy(handle.currentIndex, write);
  } else {
    ProgressScope scope(&EntryProgress::OnPercent, &progress);
    copied = handle.entries.Copy(handle.currentIndex, write);
  }
  // A failed write keeps what was written, as a failed copy of any file does.
  if (writeFailure == E_ECREATE || writeFailure == E_EWRITE) return writeFailure;
  if (!copied || progress.Stopped()) {
    // A file changed or cut since the open is a read error, not bad data; what was written of
    // the entry is removed.
    file.Remove();
    const bool readFailed = handle.file.dataReadFailed;
    handle.file.dataReadFailed = false;
    if (progress.Stopped() || writeFailure == E_EABORTED) return E_EABORTED;
    return readFailed ? E_EREAD : E_BAD_DATA;
  }
  if (operation == PK_TEST) return 0;
  if (!file.IsOpen() && !file.Create(destination)) return E_ECREATE;  // an empty entry
  file.Finish(handle.entries.HeaderTime(handle.currentIndex, handle.archiveTime));
  return 0;
}

WCX_EXPORT WcxHandle WCX_CALL OpenArchive(tOpenArchiveData* ArchiveData) {
  if (!ArchiveData) return nullptr;
  try {
    int result = 0;
    ArchiveHandle* handle = OpenArchiveCore(platform::AnsiToWide(ArchiveData->ArcName), result);
    ArchiveData->OpenResult = result;
    return handle;
  } catch (...) {
    ArchiveData->OpenResult = E_NO_MEMORY;
    return nullptr;
  }
}

WCX_EXPORT WcxHandle WCX_CALL OpenArchiveW(tOpenArchiveDataW* ArchiveData) {
  if (!ArchiveData) return nullptr;
  try {
    int result = 0;
    ArchiveHandle* handle = OpenArchiveCore(WideOrEmpty(ArchiveData->ArcName), result);
    ArchiveData->OpenResult = result;
    return handle;
  } catch (...) {
    ArchiveData->OpenResult = E_NO_MEMORY;
    return nullptr;
  }
}

WCX_EXPORT int WCX_CALL ReadHeader(WcxHandle hArcData, tHeaderData* HeaderData) {
  try {
    auto* handle = static_cast<ArchiveHandle*>(hArcData);
    if (!HeaderData || !handle || handle->nextIndex >= handle->entries.size()) return E_END_ARCHIVE;
    const size_t entry = NextEntry(handle);
    platform::WideToAnsiField(handle->archivePath, HeaderData->ArcName, sizeof HeaderData->ArcName);
    platform::WideToAnsiField(HostEntryName(handle->entries.Name(entry)), HeaderData->FileName,
                              sizeof HeaderData->FileName);
    const uint64_t entrySize = handle->entries.Size(entry);
    int size = entrySize > 2147483647u ? 2147483647 : int(entrySize);
    HeaderData->PackSize = HeaderData->UnpSize = size;
    FillCommonFields(*handle, entry, HeaderData);
    return 0;
  } catch (...) {
    return E_NO_MEMORY;
  }
}

WCX_EXPORT int WCX_CALL ReadHeaderEx(WcxHandle hArcData, tHeaderDataEx* HeaderData) {
  try {
    auto* handle = static_cast<ArchiveHandle*>(hArcData);
    if (!HeaderData || !handle || handle->nextIndex >= handle->entries.size()) return E_END_ARCHIVE;
    const size_t entry = NextEntry(handle);
    platform::WideToAnsiField(Cut(handle->archivePath, 1023), HeaderData->ArcName, sizeof HeaderData->ArcName);
    platform::WideToAnsiField(Cut(HostEntryName(handle->entries.Name(entry)), 1023), HeaderData->FileName,
                              sizeof HeaderData->FileName);
    FillSplitSizes(handle->entries.Size(entry), HeaderData);
    FillCommonFields(*handle, entry, HeaderData);
    return 0;
  } catch (...) {
    return E_NO_MEMORY;
  }
}

WCX_EXPORT int WCX_CALL ReadHeaderExW(WcxHandle hArcData, tHeaderDataExW* HeaderData) {
  try {
    auto* handle = static_cast<ArchiveHandle*>(hArcData);
    if (!HeaderData || !handle || handle->nextIndex >= handle->entries.size()) return E_END_ARCHIVE;
    const size_t entry = NextEntry(handle);
    CopyWide(handle->archivePath, HeaderData->ArcName, 1024);
    CopyWide(HostEntryName(handle->entries.Name(entry)), HeaderData->FileName, 1024);
    FillSplitSizes(handle->entries.Size(entry), HeaderData);
    FillCommonFields(*handle, entry, HeaderData);
    return 0;
  } catch (...) {
    return E_NO_MEMORY;
  }
}

// An exception while producing or writing (an allocation failure) reports E_NO_MEMORY; the
// handle stays usable.
WCX_EXPORT int WCX_CALL ProcessFile(WcxHandle hArcData, int Operation, char* DestPath, char* DestName) {
  try {
    if (Operation == PK_SKIP) return 0;
    auto* handle = static_cast<ArchiveHandle*>(hArcData);
    if (!handle) return E_BAD_DATA;
    return ProcessCurrentEntry(*handle, Operation, platform::AnsiToWide(DestPath) + platform::AnsiToWide(DestName));
  } catch (...) {
    return E_NO_MEMORY;
  }
}

WCX_EXPORT int WCX_CALL ProcessFileW(WcxHandle hArcData, int Operation, WcxWideChar* DestPath, WcxWideChar* DestName) {
  try {
    if (Operation == PK_SKIP) return 0;
    auto* handle = static_cast<ArchiveHandle*>(hArcData);
    if (!handle) return E_BAD_DATA;
    return ProcessCurrentEntry(*handle, Operation, WideOrEmpty(DestPath) + WideOrEmpty(DestName));
  } catch (...) {
    return E_NO_MEMORY;
  }
}

WCX_EXPORT int WCX_CALL CloseArchive(WcxHandle hArcData) {
  auto* handle = static_cast<ArchiveHandle*>(hArcData);
  if (!handle) return 0;
  try {
    ForgetProgressCallbacks(handle);
    handle->entries.clear();
    handle->file = DicomFile();
    handle->archivePath.clear();
  } catch (...) {
  }
  delete handle;
  return 0;
}

WCX_EXPORT int WCX_CALL GetPackerCaps() { return PK_CAPS_BY_CONTENT | PK_CAPS_SEARCHTEXT; }

WCX_EXPORT void WCX_CALL SetChangeVolProc(WcxHandle, tChangeVolProc) {}
WCX_EXPORT void WCX_CALL SetChangeVolProcW(WcxHandle, tChangeVolProcW) {}
WCX_EXPORT void WCX_CALL SetProcessDataProc(WcxHandle hArcData, tProcessDataProc pProcessDataProc) {
  try {
    SetProgressCallback(hArcData, pProcessDataProc);
  } catch (...) {
  }
}

WCX_EXPORT void WCX_CALL SetProcessDataProcW(WcxHandle hArcData, tProcessDataProcW pProcessDataProc) {
  try {
    SetProgressCallbackW(hArcData, pProcessDataProc);
  } catch (...) {
  }
}

WCX_EXPORT int WCX_CALL QuorlithSizeIsExact(WcxHandle hArcData) {
  auto* handle = static_cast<ArchiveHandle*>(hArcData);
  if (!handle || handle->nextIndex == 0 || handle->currentIndex >= handle->entries.size()) return -1;
  return EntrySizeIsExact(handle->entries, handle->currentIndex) ? 1 : 0;
}

WCX_EXPORT int WCX_CALL CanYouHandleThisFile(char* FileName) {
  try {
    return IsDicomContent(platform::AnsiToWide(FileName)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

WCX_EXPORT int WCX_CALL CanYouHandleThisFileW(WcxWideChar* FileName) {
  try {
    if (!FileName) return 0;
    return IsDicomContent(std::u16string(FileName)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
