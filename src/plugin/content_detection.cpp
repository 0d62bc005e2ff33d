#include "dicom/parser.h"
#include "platform/platform.h"
#include "plugin/plugin.h"

// A PS3.10 file by its "DICM" marker; a bare data set by the shape of its first element
// (group 0002 or 0008, explicit VR letters or an implicit length below 64 KiB).
bool IsDicomContent(const std::u16string& path) {
  uint8_t head[140];
  size_t n = platform::ReadFileHead(path, head, sizeof head);
  if (n >= 132 && head[128] == 'D' && head[129] == 'I' && head[130] == 'C' && head[131] == 'M') return true;
  if (n < 8) return false;
  unsigned group = unsigned(head[0] | head[1] << 8);
  if (group != 0x0008 && group != 0x0002) return false;
  if (IsKnownVr(head[4], head[5])) return true;
  uint32_t length = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
  return length < 65536;
}
