// A plug-in whose entries are named to escape the target folder, to show that the command-line
// host keeps every extracted file inside it.
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/exports.h"

namespace {

const char16_t* const kNames[] = {u"..\\..\\escaped.txt", u"/tmp/absolute.txt", u"Images\\..\\..\\up.txt",
                                  u"ok\\inside.txt", u"C:\\drive.txt"};
constexpr int kCount = 5;
int next = 0, current = 0;

}  // namespace

WCX_EXPORT WcxHandle WCX_CALL OpenArchiveW(tOpenArchiveDataW* data) {
  next = current = 0;
  data->OpenResult = 0;
  return &next;
}

WCX_EXPORT int WCX_CALL ReadHeaderExW(WcxHandle, tHeaderDataExW* header) {
  if (next >= kCount) return E_END_ARCHIVE;
  current = next++;
  std::memset(header, 0, sizeof *header);
  const char16_t* name = kNames[current];
  size_t n = 0;
  while (name[n]) ++n;
  std::memcpy(header->FileName, name, (n + 1) * sizeof(char16_t));
  header->UnpSize = 2;
  return 0;
}

WCX_EXPORT int WCX_CALL ProcessFileW(WcxHandle, int operation, WcxWideChar* destPath, WcxWideChar* destName) {
  if (operation != PK_EXTRACT) return 0;
  std::u16string path = std::u16string(destPath ? destPath : u"") + (destName ? destName : u"");
  std::string narrow(path.begin(), path.end());
  FILE* f = std::fopen(narrow.c_str(), "wb");
  if (!f) return E_ECREATE;
  std::fputs("x\n", f);
  std::fclose(f);
  return 0;
}

WCX_EXPORT int WCX_CALL CloseArchive(WcxHandle) { return 0; }
WCX_EXPORT int WCX_CALL CanYouHandleThisFileW(WcxWideChar*) { return 1; }
