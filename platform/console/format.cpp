// format.cpp - printf formatting with the DOS rule for NaN and infinity.
//
// The C library prints "nan" or "-inf"; DOS prints the sign always and in
// capitals ("+NAN", "-INF"), right-aligned in the field. So the format is
// parsed here one conversion at a time: floating values that are not finite
// are spelled out by hand, everything else goes to snprintf with its own
// conversion directive.
#include "format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

// One conversion directive as parsed: "%-08.3lf" -> flags "-0", width 8, precision 3, length "l", 'f'.
struct Directive {
  std::string flags;
  int width = -1;      // -1 = none
  int precision = -1;  // -1 = none
  std::string length;
  char conv = 0;
};

// snprintf of one conversion into out, whatever its length.
template <typename T>
void append_one(std::string& out, const Directive& s, T value) {
  std::string f(1, '%');
  f += s.flags;
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) {
    f += '.';
    f += std::to_string(s.precision);
  }
  f += s.length;
  f += s.conv;
  char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
  if (n < 0) return;
  if (size_t(n) < sizeof buf) {
    out.append(buf, size_t(n));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), f.c_str(), value);
#pragma GCC diagnostic pop
  out.append(big.data(), size_t(n));
}

// "+NAN", "-INF" ... padded with blanks to the width (left-aligned with '-').
void append_not_finite(std::string& out, const Directive& s, bool nan, bool negative) {
  std::string t = negative ? "-" : "+";
  t += nan ? "NAN" : "INF";
  std::string pad(s.width > int(t.size()) ? size_t(s.width) - t.size() : 0, ' ');
  out += s.flags.find('-') != std::string::npos ? t + pad : pad + t;
}

// Parses the directive after '%' at p; returns the position after the conversion char.
const char* parse_directive(const char* p, Directive& s, va_list& ap) {
  while (*p && std::strchr("-+ #0'", *p)) s.flags += *p++;
  if (*p == '*') {
    s.width = va_arg(ap, int);
    if (s.width < 0) {  // a negative width from '*' means left-aligned
      s.flags += '-';
      s.width = -s.width;
    }
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    s.width = 0;
    while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    s.precision = 0;
    if (*p == '*') {
      s.precision = va_arg(ap, int);
      if (s.precision < 0) s.precision = -1;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') s.precision = s.precision * 10 + (*p++ - '0');
    }
  }
  while (*p && std::strchr("hlLqjzt", *p)) s.length += *p++;
  s.conv = *p;
  return *p ? p + 1 : p;
}

void append_integer(std::string& out, const Directive& s, va_list& ap, bool is_signed) {
  const std::string& l = s.length;
  if (l == "l") {
    if (is_signed)
      append_one(out, s, va_arg(ap, long));
    else
      append_one(out, s, va_arg(ap, unsigned long));
  } else if (l == "ll" || l == "q" || l == "j") {
    if (is_signed)
      append_one(out, s, va_arg(ap, long long));
    else
      append_one(out, s, va_arg(ap, unsigned long long));
  } else if (l == "z" || l == "t") {
    if (is_signed)
      append_one(out, s, va_arg(ap, long));  // ssize_t / ptrdiff_t
    else
      append_one(out, s, va_arg(ap, size_t));
  } else {  // int, short and char all arrive promoted to int
    if (is_signed)
      append_one(out, s, va_arg(ap, int));
    else
      append_one(out, s, va_arg(ap, unsigned));
  }
}

void append_floating(std::string& out, const Directive& s, va_list& ap) {
  if (s.length == "L") {
    long double v = va_arg(ap, long double);
    if (!std::isfinite(v)) return append_not_finite(out, s, std::isnan(v), std::signbit(v));
    append_one(out, s, v);
  } else {
    double v = va_arg(ap, double);
    if (!std::isfinite(v)) return append_not_finite(out, s, std::isnan(v), std::signbit(v));
    Directive plain = s;
    plain.length.clear();  // "%lf" is "%f"
    append_one(out, plain, v);
  }
}

}  // namespace

std::string dos_vformat(const char* fmt, va_list ap) {
  std::string out;
  va_list args;
  va_copy(args, ap);
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      const char* q = std::strchr(p, '%');
      size_t n = q ? size_t(q - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    Directive s;
    p = parse_directive(p + 1, s, args);
    switch (s.conv) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'i':
        append_integer(out, s, args, true);
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        append_integer(out, s, args, false);
        break;
      case 'c': {
        Directive c = s;
        c.length.clear();
        append_one(out, c, va_arg(args, int));
        break;
      }
      case 's': {
        const char* str = va_arg(args, const char*);
        Directive c = s;
        c.length.clear();
        append_one(out, c, str ? str : "(null)");
        break;
      }
      case 'p':
        append_one(out, s, va_arg(args, void*));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        append_floating(out, s, args);
        break;
      case 'n':
        (void)va_arg(args, void*);
        break;  // never written through: not needed, not safe
      case 0:
        break;  // a lone '%' at the end
      default:  // unknown: shown as written
        out += '%';
        out += s.flags;
        out += s.conv;
    }
  }
  va_end(args);
  return out;
}

}  // namespace platform
