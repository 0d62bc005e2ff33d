#pragma once
// The work behind the exports, callable without the ABI (tests, fuzzers).
#include <string>

#include "archive/archive_handle.h"

// Opens a path into a new handle; on failure returns null and sets `result` to the WCX code.
ArchiveHandle* OpenArchiveCore(const std::u16string& path, int& result);

// Skips, tests or extracts the current entry; returns 0 or a WCX code.
int ProcessCurrentEntry(ArchiveHandle& handle, int operation, const std::u16string& destination);

bool IsDicomContent(const std::u16string& path);
