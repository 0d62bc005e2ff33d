#pragma once
// printf-style formatting into 16-bit text. In every format of this system "%s" inserts 16-bit
// text and "%S" 8-bit text; %u %d %llu %04X %02X %.7g %.15g %.0f %0*d have their C meanings.
// The result is cut to its first 1023 characters, as a 1024-character buffer would cut it.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

struct FormatArg {
  enum Kind { Signed, Unsigned, Double, Wide, Narrow } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::u16string_view w;
  std::string_view n;

  template <class T>
  requires std::is_integral_v<T> FormatArg(T v)
      : kind(std::is_signed_v<T> ? Signed : Unsigned), i(int64_t(v)), u(uint64_t(v)) {}
  FormatArg(double v) : kind(Double), d(v) {}
  FormatArg(float v) : kind(Double), d(v) {}
  FormatArg(std::u16string_view v) : kind(Wide), w(v) {}
  FormatArg(const std::u16string& v) : kind(Wide), w(v) {}
  FormatArg(const char16_t* v) : kind(Wide), w(v ? std::u16string_view(v) : std::u16string_view()) {}
  FormatArg(std::string_view v) : kind(Narrow), n(v) {}
  FormatArg(const std::string& v) : kind(Narrow), n(v) {}
  FormatArg(const char* v) : kind(Narrow), n(v ? std::string_view(v) : std::string_view()) {}
};

constexpr size_t kFormatTextLimit = 1023;

std::u16string FormatTextArgs(std::u16string_view format, std::initializer_list<FormatArg> args);

template <class... A>
std::u16string FormatText(std::u16string_view format, const A&... args) {
  return FormatTextArgs(format, {FormatArg(args)...});
}

// ASCII or Latin-1 bytes widened character by character.
std::u16string Widen(std::string_view text);
