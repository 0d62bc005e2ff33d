#include "base/format_text.h"

#include <charconv>
#include <cmath>

namespace {

struct Directive {
  bool leftAlign = false, zeroPad = false, plus = false, space = false;
  int width = -1;
  int precision = -1;
};

void Pad(std::u16string& out, std::u16string_view body, const Directive& directive, bool numeric) {
  size_t width = directive.width > 0 ? size_t(directive.width) : 0;
  if (body.size() >= width) {
    out += body;
    return;
  }
  size_t fill = width - body.size();
  if (directive.leftAlign) {
    out += body;
    out.append(fill, u' ');
  } else if (directive.zeroPad && numeric) {
    size_t signLength = (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) ? 1 : 0;
    out += body.substr(0, signLength);
    out.append(fill, u'0');
    out += body.substr(signLength);
  } else {
    out.append(fill, u' ');
    out += body;
  }
}

std::u16string FromAscii(const char* first, const char* last) { return std::u16string(first, last); }

// A double handed to an integer conversion: truncated, saturated at the ends, NaN as 0, never
// the undefined conversion.
int64_t SignedFromDouble(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(v);
}

std::u16string IntegerText(uint64_t magnitude, bool negative, unsigned base, bool upper, const Directive& directive) {
  char digits[32];
  auto r = std::to_chars(digits, digits + sizeof digits, magnitude, int(base));
  std::string text(digits, r.ptr);
  if (upper)
    for (char& c : text)
      if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  if (directive.precision >= 0 && text.size() < size_t(directive.precision))
    text.insert(0, size_t(directive.precision) - text.size(), '0');
  if (directive.precision == 0 && magnitude == 0) text.clear();
  if (negative)
    text.insert(0, 1, '-');
  else if (directive.plus)
    text.insert(0, 1, '+');
  else if (directive.space)
    text.insert(0, 1, ' ');
  return FromAscii(text.data(), text.data() + text.size());
}

std::u16string DoubleText(double v, char conversion, const Directive& directive) {
  if (std::isnan(v)) return std::signbit(v) ? u"-nan" : u"nan";
  if (std::isinf(v)) return v < 0 ? u"-inf" : u"inf";
  char buffer[700];  // %.300f of the largest double
  int precision = directive.precision < 0 ? 6 : directive.precision;
  std::to_chars_result r{};
  switch (conversion) {
    case 'f': r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, precision); break;
    case 'e': r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, precision); break;
    default:
      r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision == 0 ? 1 : precision);
      break;
  }
  if (r.ec != std::errc()) return u"";
  std::string text(buffer, r.ptr);
  if (!std::signbit(v)) {
    if (directive.plus)
      text.insert(0, 1, '+');
    else if (directive.space)
      text.insert(0, 1, ' ');
  }
  return FromAscii(text.data(), text.data() + text.size());
}

}  // namespace

std::u16string FormatTextArgs(std::u16string_view format, std::initializer_list<FormatArg> args) {
  std::u16string out;
  auto next = args.begin();
  auto take = [&]() -> const FormatArg* { return next != args.end() ? &*next++ : nullptr; };
  size_t i = 0;
  while (i < format.size() && out.size() <= kFormatTextLimit) {
    char16_t c = format[i++];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (i < format.size() && format[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    Directive directive;
    for (; i < format.size(); ++i) {
      char16_t f = format[i];
      if (f == u'-')
        directive.leftAlign = true;
      else if (f == u'0')
        directive.zeroPad = true;
      else if (f == u'+')
        directive.plus = true;
      else if (f == u' ')
        directive.space = true;
      else
        break;
    }
    if (i < format.size() && format[i] == u'*') {
      ++i;
      const FormatArg* a = take();
      int64_t w = a ? (a->kind == FormatArg::Signed ? a->i : int64_t(a->u)) : 0;
      if (w < 0) {
        directive.leftAlign = true;
        w = -w;
      }
      directive.width = int(w > 1000 ? 1000 : w);
    } else {
      int w = -1;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        int digit = format[i++] - u'0';
        w = w < 0 ? digit : w > 100000 ? w : w * 10 + digit;
      }
      if (w > 1000) w = 1000;
      directive.width = w;
    }
    if (i < format.size() && format[i] == u'.') {
      ++i;
      int p = 0;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        int digit = format[i++] - u'0';
        p = p > 100000 ? p : p * 10 + digit;
      }
      directive.precision = p > 300 ? 300 : p;
    }
    // Length modifiers only say how wide the argument is; arguments carry their own width here.
    while (i < format.size() && (format[i] == u'l' || format[i] == u'h' || format[i] == u'z' || format[i] == u'I' ||
                                 format[i] == u'6' || format[i] == u'4' || format[i] == u'j' || format[i] == u't'))
      ++i;
    if (i >= format.size()) break;
    char16_t conversion = format[i++];
    const FormatArg* a = take();
    if (!a) break;
    switch (conversion) {
      case u'd':
      case u'i': {
        int64_t v = a->kind == FormatArg::Signed     ? a->i
                    : a->kind == FormatArg::Unsigned ? int64_t(a->u)
                                                     : SignedFromDouble(a->d);
        uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        Pad(out, IntegerText(magnitude, v < 0, 10, false, directive), directive, directive.precision < 0);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        uint64_t v = a->kind == FormatArg::Unsigned ? a->u
                     : a->kind == FormatArg::Signed ? uint64_t(a->i)
                                                    : uint64_t(SignedFromDouble(a->d));
        unsigned base = conversion == u'o' ? 8 : conversion == u'u' ? 10 : 16;
        Directive unsignedDirective = directive;
        unsignedDirective.plus = unsignedDirective.space = false;
        Pad(out, IntegerText(v, false, base, conversion == u'X', unsignedDirective), directive,
            directive.precision < 0);
        break;
      }
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'e':
      case u'E': {
        double v = a->kind == FormatArg::Double ? a->d : a->kind == FormatArg::Signed ? double(a->i) : double(a->u);
        char kind = (conversion == u'f' || conversion == u'F')   ? 'f'
                    : (conversion == u'e' || conversion == u'E') ? 'e'
                                                                 : 'g';
        std::u16string text = DoubleText(v, kind, directive);
        if (conversion == u'F' || conversion == u'E' || conversion == u'G')
          for (char16_t& ch : text)
            if (ch >= u'a' && ch <= u'z') ch = char16_t(ch - u'a' + u'A');
        Pad(out, text, directive, std::isfinite(v));
        break;
      }
      case u'c': {
        char16_t ch = char16_t(a->kind == FormatArg::Signed ? a->i : int64_t(a->u));
        Pad(out, std::u16string_view(&ch, 1), directive, false);
        break;
      }
      case u's':
      case u'S': {
        // Either width of text is accepted under either letter; the letter only names the usual one.
        std::u16string text = a->kind == FormatArg::Wide     ? std::u16string(a->w)
                              : a->kind == FormatArg::Narrow ? Widen(a->n)
                                                             : std::u16string();
        if (directive.precision >= 0 && text.size() > size_t(directive.precision))
          text.resize(size_t(directive.precision));
        Pad(out, text, directive, false);
        break;
      }
      default: break;
    }
  }
  if (out.size() > kFormatTextLimit) out.resize(kFormatTextLimit);
  return out;
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) out += char16_t(c);
  return out;
}
