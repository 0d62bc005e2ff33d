#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

std::u16string MultiByteToWide(UINT codePage, const char* bytes, int count) {
  if (count == 0) return {};
  int n = MultiByteToWideChar(codePage, 0, bytes, count, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(size_t(n), u'\0');
  n = MultiByteToWideChar(codePage, 0, bytes, count, reinterpret_cast<wchar_t*>(out.data()), n);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

}  // namespace

std::u16string AnsiToWide(const char* text) {
  if (!text || !*text) return {};
  std::u16string out = MultiByteToWide(CP_ACP, text, -1);  // the whole NUL-terminated text
  if (!out.empty() && out.back() == u'\0') out.pop_back();
  return out;
}

void WideToAnsiField(std::u16string_view text, char* field, size_t fieldSize) {
  if (fieldSize == 0) return;
  std::u16string terminated(text);
  int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(terminated.c_str()), -1, field,
                              int(fieldSize), nullptr, nullptr);
  if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    // The text does not fit: keep what fits, cut at the field's end.
    std::string whole;
    int need = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(terminated.c_str()), -1, nullptr, 0,
                                   nullptr, nullptr);
    if (need > 0) {
      whole.resize(size_t(need));
      WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(terminated.c_str()), -1, whole.data(), need,
                          nullptr, nullptr);
      size_t copy = whole.size() < fieldSize ? whole.size() : fieldSize;
      for (size_t i = 0; i < copy; ++i) field[i] = whole[i];
    }
  }
  field[fieldSize - 1] = 0;
}

size_t CodePageMeasure(uint32_t codePage, const char* bytes, size_t count) {
  if (count == 0 || count > 0x7FFFFFFF) return 0;
  int n = MultiByteToWideChar(codePage, 0, bytes, int(count), nullptr, 0);
  return n > 0 ? size_t(n) : 0;
}

std::u16string CodePageConvert(uint32_t codePage, const char* bytes, size_t count) {
  if (count > 0x7FFFFFFF) return {};
  return MultiByteToWide(codePage, bytes, int(count));
}

std::string WideToUtf8(std::u16string_view text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return {};
  const wchar_t* w = reinterpret_cast<const wchar_t*>(text.data());
  int n = WideCharToMultiByte(CP_UTF8, 0, w, int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  n = WideCharToMultiByte(CP_UTF8, 0, w, int(text.size()), out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  if (text.size() > 0x7FFFFFFF) return {};
  return MultiByteToWide(CP_UTF8, text.data(), int(text.size()));
}

}  // namespace platform
