// The string function instructions: LEN, ASC, CHR, SPACE, REPLICATE, LEFT,
// SUBSTR, TRIM, LTRIM, UPPER, LOWER, AT and the "$" operator.
//
// Positions the language shows are 1-based; internally they are 0-based
// offsets into the text.  A new result string is built in the ReturnItem (the
// collector may run then, while the arguments are still on the stack) and
// copied into the first argument's Item.
#include <cstring>

#include "core/national.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "vm/fn_args.h"
#include "vm/handlers.h"

namespace xbr {

using fn::arg;
using fn::finish;
using fn::integer_arg;
using fn::is_string;

namespace {

constexpr u16 kErrAsc = 0x886B;
constexpr u16 kErrAt = 0x906C;
constexpr u16 kErrChr = 0x8868;
constexpr u16 kErrContains = 0x906D;
constexpr u16 kErrLeft = 0x907C;
constexpr u16 kErrLen = 0x886F;
constexpr u16 kErrLower = 0x8867;
constexpr u16 kErrLtrim = 0x8865;
constexpr u16 kErrReplicate = 0x906A;
constexpr u16 kErrSpace = 0x8869;
constexpr u16 kErrSubstr2 = 0x906E;
constexpr u16 kErrSubstr3 = 0x986E;
constexpr u16 kErrTrim = 0x8864;
constexpr u16 kErrUpper = 0x8866;

// A new string of n bytes of the text of arg(1, k), from offset `from`,
// becomes the result.
void finish_piece(u32 k, u32 from, u32 n) {
  char* out = new_string(n);
  if (n) std::memcpy(out, string_text(arg(1, k)) + from, n);
  finish(return_item(), k);
}

// 1-based position of needle in haystack, 0 when absent or empty.  After a
// partial match the search resumes one character past where it began.
u32 find_text(const Item& needle, const Item& haystack) {
  const u32 n = needle.length();
  const u32 h = haystack.length();
  if (n == 0 || n > h) return 0;
  const char* nt = string_text(needle);
  const char* ht = string_text(haystack);
  for (u32 start = 0; start + n <= h; ++start) {
    u32 j = 0;
    while (j < n && ht[start + j] == nt[j]) ++j;
    if (j == n) return start + 1;
  }
  return 0;
}

// UPPER and LOWER: every character through the national case table.
u16 map_case(u16 error, void (*copy)(u8*, const u8*, u32)) {
  if (!is_string(arg(1, 1))) return error;
  const u32 n = arg(1, 1).length();
  char* out = new_string(n);
  copy(reinterpret_cast<u8*>(out), reinterpret_cast<const u8*>(string_text(arg(1, 1))), n);
  finish(return_item(), 1);
  return 0;
}

}  // namespace

u16 op_len() {
  Item& v = arg(1, 1);
  if (is_string(v)) fn::finish_long(static_cast<i32>(v.length()), 1);
  else if (v.is_array()) fn::finish_long(static_cast<i32>(array_len(v)), 1);
  else return kErrLen;
  return 0;
}

u16 op_asc() {
  Item& s = arg(1, 1);
  if (!is_string(s)) return kErrAsc;
  const i32 code = s.length() ? static_cast<u8>(string_text(s)[0]) : 0;
  fn::finish_long(code, 1);
  return 0;
}

u16 op_chr() {
  if (!integer_arg(arg(1, 1))) return kErrChr;
  const char c = static_cast<char>(static_cast<u32>(arg(1, 1).v.l) & 0xFF);
  char* out = new_string(1);
  out[0] = c;
  finish(return_item(), 1);
  return 0;
}

u16 op_space() {
  if (!integer_arg(arg(1, 1))) return kErrSpace;
  const i32 n = arg(1, 1).v.l;
  const u32 length = n > 0 ? static_cast<u32>(n) : 0;
  char* out = new_string(length);
  std::memset(out, ' ', length);
  finish(return_item(), 1);
  return 0;
}

u16 op_replicate() {
  if (!is_string(arg(1, 2)) || !integer_arg(arg(2, 2))) return kErrReplicate;
  const i32 times = arg(2, 2).v.l;
  const u32 piece = arg(1, 2).length();
  const u64 total = times > 0 ? u64(piece) * u64(times) : 0;
  // A length that a string cannot hold would wrap around: refused.
  if (total >= 0xFFFFFFFFull) return kErrReplicate;
  char* out = new_string(static_cast<u32>(total));
  const char* text = string_text(arg(1, 2));
  for (u64 at = 0; at < total; at += piece) std::memcpy(out + at, text, piece);
  finish(return_item(), 2);
  return 0;
}

u16 op_left() {
  if (!is_string(arg(1, 2)) || !integer_arg(arg(2, 2))) return kErrLeft;
  const i32 n = arg(2, 2).v.l;
  const u32 keep = n > 0 ? static_cast<u32>(n) : 0;
  if (arg(1, 2).length() > keep) {
    finish_piece(2, 0, keep);
  } else {
    pop();  // the string itself is the result
  }
  return 0;
}

namespace {

// The 0-based start of SUBSTR within a text of length L.
u32 substr_start(i32 start, u32 length) {
  if (start >= 1) {
    const u32 p = static_cast<u32>(start) - 1;
    return p < length ? p : length;
  }
  if (start < 0) {
    const i64 p = i64(length) + start;
    return p > 0 ? static_cast<u32>(p) : 0;
  }
  return 0;
}

}  // namespace

u16 op_substr2() {
  if (!is_string(arg(1, 2)) || !integer_arg(arg(2, 2))) return kErrSubstr2;
  const u32 length = arg(1, 2).length();
  const u32 p = substr_start(arg(2, 2).v.l, length);
  finish_piece(2, p, length - p);
  return 0;
}

u16 op_substr3() {
  if (!is_string(arg(1, 3)) || !integer_arg(arg(2, 3)) || !integer_arg(arg(3, 3))) return kErrSubstr3;
  const u32 length = arg(1, 3).length();
  const u32 p = substr_start(arg(2, 3).v.l, length);
  const i32 count = arg(3, 3).v.l;
  u32 n = count > 0 ? static_cast<u32>(count) : 0;
  if (n > length - p) n = length - p;
  finish_piece(3, p, n);
  return 0;
}

u16 op_trim() {
  Item& s = arg(1, 1);
  if (!is_string(s)) return kErrTrim;
  const u32 length = s.length();
  const u32 kept = TrimmedLength(reinterpret_cast<const u8*>(string_text(s)), length);
  if (kept != length) finish_piece(1, 0, kept);
  return 0;
}

u16 op_ltrim() {
  Item& s = arg(1, 1);
  if (!is_string(s)) return kErrLtrim;
  const u32 length = s.length();
  const u32 blanks = LeadingBlanks(reinterpret_cast<const u8*>(string_text(s)), length);
  if (blanks) finish_piece(1, blanks, length - blanks);
  return 0;
}

u16 op_upper() { return map_case(kErrUpper, UpperCopy); }
u16 op_lower() { return map_case(kErrLower, LowerCopy); }

u16 op_at() {
  if (!is_string(arg(1, 2)) || !is_string(arg(2, 2))) return kErrAt;
  fn::finish_long(static_cast<i32>(find_text(arg(1, 2), arg(2, 2))), 2);
  return 0;
}

u16 op_contains() {
  if (!is_string(arg(1, 2)) || !is_string(arg(2, 2))) return kErrContains;
  fn::finish_logical(find_text(arg(1, 2), arg(2, 2)) != 0, 2);
  return 0;
}

}  // namespace xbr
