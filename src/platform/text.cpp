// wsprintfA, the lstr* calls and the Windows-1252 <-> UTF-8 conversion.
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xbr::platform {

namespace {

// Code points of the bytes 0x80 to 0x9F; the five unassigned bytes keep
// their own value as a C1 control, so that every byte round-trips.
constexpr u16 kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80 to 0x9F a Windows-1252 byte equals its Unicode code point, so only those 32 bytes
// go through the table.
u32 code_point(u8 c) { return (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c; }

// Three bytes are the longest form needed, since code_point yields nothing above 0xFFFF: the euro
// sign, 0x20AC, becomes E2 82 AC.
void put_utf8(std::string& out, u32 cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr int kFormatLimit = 1024;

}  // namespace

std::string cp1252_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) put_utf8(out, code_point(static_cast<u8>(ch)));
  return out;
}

// On false, out may still hold the characters converted before the failing one.
bool utf8_to_cp1252(std::string_view text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    u8 c = static_cast<u8>(text[i]);
    u32 cp;
    std::size_t n;
    // The lead byte gives the sequence length and the top bits of the code point; a stray
    // continuation byte (0x80 to 0xBF) fits no pattern and is refused.
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else return false;
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      u8 cc = static_cast<u8>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += n;
    // Overlong forms are not valid UTF-8 (they would smuggle in "/" or a zero).
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return false;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    int found = -1;
    // Searches the table backwards from code point to byte: E2 82 AC decodes to 0x20AC, entry 0,
    // hence byte 0x80. U+0080 itself is in no entry and fails, while U+0081 maps to its own byte.
    for (int k = 0; k < 32; ++k)
      if (kHigh[k] == cp) found = k;
    if (found < 0) return false;
    out += static_cast<char>(0x80 + found);
  }
  return true;
}

int wsprintfA(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = 0;
  auto put = [&](char c) {
    // One byte stays reserved for the final zero, so at most 1023 characters are stored; later
    // ones are dropped while the format is still read to its end.
    if (n < kFormatLimit - 1) buffer[n++] = c;
  };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') { put(*p); continue; }
    ++p;
    if (*p == '%') { put('%'); continue; }
    if (*p == 'l') ++p;
    char digits[16];
    int k = 0;
    if (*p == 'd') {
      i32 v = va_arg(args, i32);
      // Negating as unsigned keeps the lowest i32 defined: -2147483648 gives the magnitude
      // 2147483648, which no i32 can hold.
      u32 mag = v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
      // Digits come out lowest first and are written back in reverse below; testing after the
      // first pass makes zero print as "0".
      do { digits[k++] = static_cast<char>('0' + mag % 10); mag /= 10; } while (mag);
      if (v < 0) put('-');
    } else if (*p == 'X') {
      u32 v = va_arg(args, u32);
      do { digits[k++] = "0123456789ABCDEF"[v & 15]; v >>= 4; } while (v);
    } else {
      // A format ending in "%" or "%l" stops here, before the loop's ++p could step past the
      // terminating zero.
      if (!*p) break;
      put('%');
      put(*p);
      continue;
    }
    while (k) put(digits[--k]);
  }
  buffer[n] = 0;
  va_end(args);
  return n;
}

int lstrlenA(const char* s) { return s ? static_cast<int>(std::strlen(s)) : 0; }
char* lstrcpyA(char* to, const char* from) { return std::strcpy(to, from); }
// Copies at most max_with_zero - 1 characters and ends them with a zero; a limit of zero or less
// leaves the target untouched.
char* lstrcpynA(char* to, const char* from, int max_with_zero) {
  if (max_with_zero <= 0) return to;
  int i = 0;
  for (; i < max_with_zero - 1 && from[i]; ++i) to[i] = from[i];
  to[i] = 0;
  return to;
}
char* lstrcatA(char* to, const char* from) { return std::strcat(to, from); }
// strcmp promises only the sign of its result; this reduces it to -1, 0 or 1.
int lstrcmpA(const char* a, const char* b) {
  int r = std::strcmp(a, b);
  return (r > 0) - (r < 0);
}
// Folds only A to Z, so accented Windows-1252 letters that differ in case compare as different.
int lstrcmpiA(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = static_cast<u8>(*a), cb = static_cast<u8>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (char ch : utf8) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and be taken for a control
    // character below.
    const u8 c = static_cast<u8>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

bool locale_is_utf8() {
  // The first variable that is set and not empty decides alone: LC_ALL=C gives false even when
  // LANG names UTF-8.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s;
    // Dropping hyphens and lowering case lets one search match the usual spellings: "en_US.UTF-8"
    // becomes "en_us.utf8".
    for (const char* p = v; *p; ++p)
      if (*p != '-') s += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    return s.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace xbr::platform
