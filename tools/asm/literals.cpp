// Integer, string and double literals of the assembler text.
#include "asm/literals.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/text.h"

namespace xbr::xasm {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex_u64(std::string_view digits, u64& value) {
  // Sixteen digits fill 64 bits exactly, so the limit keeps the shift below from pushing high
  // digits out. Leading zeros count towards it.
  if (digits.empty() || digits.size() > 16) return false;
  value = 0;
  for (char c : digits) {
    int d = hex_digit(c);
    if (d < 0) return false;
    // For "1F" value becomes 1, then 1 * 16 + 15 = 31.
    value = (value << 4) | static_cast<u64>(d);
  }
  return true;
}

// A decimal literal: [+-] digits [. digits] [e [+-] digits], or [+-] . digits ...
bool is_decimal_literal(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "-" fail.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

constexpr u64 kQuietNan = 0x7FF8000000000000ull;

u64 bits_of(double d) {
  u64 bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

}  // namespace

bool parse_integer(std::string_view text, i64& value) {
  bool negative = false;
  std::string_view t = text;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  u64 magnitude = 0;
  // A bare "0x" is too short for this branch. It goes to the decimal one, where from_chars stops
  // at the x and the end check rejects it.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    if (!parse_hex_u64(t.substr(2), magnitude)) return false;
  } else {
    if (t.empty()) return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
    // from_chars also succeeds on a mere prefix, such as the 12 of "12ab", so the end must be
    // compared too. As magnitude is unsigned, a second minus sign is refused here.
    if (ec != std::errc() || end != t.data() + t.size()) return false;
  }
  // Testing the magnitude before the sign is applied keeps the cast and the negation from
  // overflowing. It also means that 0xFFFFFFFFFFFFFFFF is rejected and not read as -1.
  if (magnitude > static_cast<u64>(std::numeric_limits<i64>::max())) return false;
  value = negative ? -static_cast<i64>(magnitude) : static_cast<i64>(magnitude);
  return true;
}

bool decode_string(std::string_view inside, std::string& bytes, std::string& error) {
  bytes.clear();
  std::string plain;  // UTF-8 text gathered since the last escape
  // Converts the gathered text and appends it to bytes. Text is held back in plain so that a
  // multi-byte UTF-8 character reaches the converter whole.
  auto flush = [&]() {
    std::string converted;
    if (!platform::utf8_to_cp1252(plain, converted)) {
      error = "string contains a character that has no Windows-1252 code";
      return false;
    }
    bytes += converted;
    plain.clear();
    return true;
  };
  for (size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    if (c != '\\') {
      plain += c;
      continue;
    }
    // The text before the escape has to go out first to keep the order. The escape's own byte is
    // then added straight to bytes, past the conversion.
    if (!flush()) return false;
    if (++i >= inside.size()) {
      error = "string ends in a lone backslash";
      return false;
    }
    switch (inside[i]) {
      case 'r': bytes += '\r'; break;
      case 'n': bytes += '\n'; break;
      case 't': bytes += '\t'; break;
      case '0': bytes += '\0'; break;
      case '"': bytes += '"'; break;
      case '\\': bytes += '\\'; break;
      case 'x': {
        int hi = i + 1 < inside.size() ? hex_digit(inside[i + 1]) : -1;
        int lo = i + 2 < inside.size() ? hex_digit(inside[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        bytes += static_cast<char>(hi * 16 + lo);
        // Steps onto the second digit; the loop's ++i then moves past it. For \x41 the byte is 4 *
        // 16 + 1 = 65.
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + inside[i];
        return false;
    }
  }
  return flush();
}

std::string escape_string(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // The unsigned copy makes the range tests below work for bytes from 0x80 up, which would be
    // negative where char is signed.
    u8 c = static_cast<u8>(ch);
    switch (c) {
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      // decode_string takes exactly one character after this backslash, so a digit that follows
      // the zero byte in the data stays a separate character.
      case 0: out += "\\0"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    // Controls, the five unassigned codes and the invisible no-break space
    // and soft hyphen are shown as raw bytes.
    if (c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D || c == 0xA0 ||
        c == 0xAD) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else if (c < 0x80) {
      out += ch;
    } else {
      out += platform::cp1252_to_utf8(std::string_view(&ch, 1));
    }
  }
  return out;
}

bool parse_double(std::string_view text, double& value) {
  if (text == "inf" || text == "+inf") {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-inf") {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "nan") {
    // Copying the bits gives the one pattern that format_double prints as "nan".
    std::memcpy(&value, &kQuietNan, sizeof value);
    return true;
  }
  if (text.substr(0, 7) == "bits:0x" || text.substr(0, 7) == "bits:0X") {
    u64 bits;
    if (!parse_hex_u64(text.substr(7), bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
  }
  // This check comes first because from_chars has spellings of its own for infinity and NaN, such
  // as "infinity", which this format does not accept. It also ensures that text is not empty when
  // text[0] is read.
  if (!is_decimal_literal(text)) return false;
  // from_chars takes no leading '+'.
  std::string_view t = text[0] == '+' ? text.substr(1) : text;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  // A well-formed number outside the range of double, such as 1e999, fails here through ec.
  return ec == std::errc() && end == t.data() + t.size();
}

std::string format_double(double value) {
  if (std::isnan(value)) {
    // Any other NaN, for instance one with the sign bit set, is written as its full bit pattern,
    // since "nan" would lose the difference.
    if (bits_of(value) == kQuietNan) return "nan";
    char buf[32];
    std::snprintf(buf, sizeof buf, "bits:0x%016llX", static_cast<unsigned long long>(bits_of(value)));
    return buf;
  }
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 64 bytes always hold the shortest form of a double
  // to_chars writes no terminating zero, so the string is built from the end pointer.
  return std::string(buf, end);
}

}  // namespace xbr::xasm
