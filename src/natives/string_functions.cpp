// The common string built-ins: QQOUT, ALLTRIM, PADR, PADL, PADC, STRTRAN,
// STUFF, RIGHT, RAT, STRZERO, ISDIGIT, ISALPHA, ISUPPER and ISLOWER.
//
// Text parameters stay on the EvalStack while a result is built, so their
// texts outlive the collection that creating the result may run.
#include <cstring>

#include "console/error_output.h"
#include "core/national.h"
#include "convert/numbers.h"
#include "natives/value_text.h"
#include "values/api.h"
#include "values/heap.h"
#include "natives/functions.h"
#include "values/stack.h"

namespace xbr {

namespace {

inline const u8* bytes(const char* text) { return reinterpret_cast<const u8*>(text); }

// Parameter n as a count: its integer value when it is numeric, else the
// default.
i32 count_param(int n, i32 fallback) { return (par_info(n) & PT_NUMERIC) ? par_long(n) : fallback; }

// 1-based position of the first (last) occurrence of needle in text; 0 when
// absent or the needle is empty.
u32 find_first(const char* text, u32 length, const char* needle, u32 n, u32 from) {
  if (n == 0 || n > length) return 0;
  for (u32 p = from; p + n <= length; ++p)
    if (std::memcmp(text + p, needle, n) == 0) return p + 1;
  return 0;
}

u32 find_last(const char* text, u32 length, const char* needle, u32 n) {
  if (n == 0 || n > length) return 0;
  for (u32 p = length - n + 1; p-- > 0;)
    if (std::memcmp(text + p, needle, n) == 0) return p + 1;
  return 0;
}

// The text PADx shows for parameter 1: a string as it is, a number as STR()
// shows it without its leading blanks, a date as DTOC shows it.  False for
// any other value.
bool pad_source(const char** text, u32* length) {
  Item* it = par_item(1);
  if (!it) return false;
  if (it->type & MASK_STRING) {
    *text = string_text(*it);
    *length = it->length();
    return true;
  }
  if (!(it->type & MASK_NUMERIC) && it->type != T_DATE) return false;
  Item copy = *it;  // the shown width must not change the caller's value
  u32 n = 0;
  const char* shown = ValueToText(copy, &n);
  if (!shown) return false;
  if (it->type & MASK_NUMERIC) {
    const u32 blanks = LeadingBlanks(bytes(shown), n);
    shown += blanks;
    n -= blanks;
  }
  *text = shown;
  *length = n;
  return true;
}

enum class Pad { kRight, kLeft, kCentre };

void pad(Pad side) {
  const char* text;
  u32 length;
  if (!pad_source(&text, &length)) return;
  const i32 w = par_long(2);
  const u32 width = w > 0 ? static_cast<u32>(w) : 0;
  const char fill = par_length(3) ? par_string(3)[0] : ' ';
  // The piece of the text kept: all of it when it fits, else its first (or
  // for PADL its last) width characters.
  u32 from = 0, kept = length;
  if (kept > width) {
    if (side == Pad::kLeft) from = length - width;
    kept = width;
  }
  const u32 room = width - kept;
  const u32 before = side == Pad::kRight ? 0 : side == Pad::kLeft ? room : room / 2;
  // A number's or date's text lives in a shared buffer a collection leaves
  // alone; a string's is a parameter on the stack.
  char* out = new_string(width);
  std::memset(out, fill, width);
  std::memcpy(out + before, text + from, kept);
}

// The first character of a string parameter passes the test.
bool first_char(bool (*test)(u8)) {
  const char* s = par_string(1);
  return s && par_length(1) > 0 && test(static_cast<u8>(s[0]));
}

}  // namespace

void fn_alltrim() {
  const char* s = par_string(1);
  if (!s) {
    ret_string("");
    return;
  }
  const u32 length = par_length(1);
  const u32 lead = LeadingBlanks(bytes(s), length);
  const u32 end = lead + TrimmedLength(bytes(s + lead), length - lead);
  ret_string_len(s + lead, end - lead);
}

void fn_padr() { pad(Pad::kRight); }
void fn_padl() { pad(Pad::kLeft); }
void fn_padc() { pad(Pad::kCentre); }

void fn_strtran() {
  const char* s = par_string(1);
  if (!s) return;
  const u32 length = par_length(1);
  const char* search = par_string(2);
  const u32 n = par_length(2);
  const u32 r = par_length(3);  // no replacement text: the occurrences go
  const i32 first = count_param(4, 1);
  const u32 skip = first > 1 ? static_cast<u32>(first - 1) : 0;
  const i32 count = count_param(5, -1);
  if (!search || n == 0 || (par_info(5) & PT_NUMERIC && count <= 0)) {
    ret_string_len(s, length);
    return;
  }
  // First pass: how many occurrences are replaced, hence the length.
  u32 seen = 0, replaced = 0;
  for (u32 p = find_first(s, length, search, n, 0); p; p = find_first(s, length, search, n, p - 1 + n)) {
    if (seen++ < skip) continue;
    if (count >= 0 && replaced == static_cast<u32>(count)) break;
    ++replaced;
  }
  const u64 total = u64(length) - u64(replaced) * n + u64(replaced) * r;
  if (total >= 0xFFFFFFFFull) {
    ret_string_len(s, length);
    return;
  }
  char* out = new_string(static_cast<u32>(total));
  s = par_string(1);
  search = par_string(2);
  const char* replacement = par_string(3);
  u32 from = 0, done = 0;
  seen = 0;
  for (u32 p = find_first(s, length, search, n, 0); p && done < replaced;
       p = find_first(s, length, search, n, p - 1 + n)) {
    if (seen++ < skip) continue;
    const u32 at = p - 1;
    std::memcpy(out, s + from, at - from);
    out += at - from;
    if (r) std::memcpy(out, replacement, r);
    out += r;
    from = at + n;
    ++done;
  }
  std::memcpy(out, s + from, length - from);
}

void fn_stuff() {
  const char* s = par_string(1);
  if (!s) {
    ret_string("");
    return;
  }
  const u32 length = par_length(1);
  const i32 start = par_long(2);
  const u32 p = start < 1 ? 0 : static_cast<u32>(start) - 1 > length ? length : static_cast<u32>(start) - 1;
  const i32 del = par_long(3);
  u32 removed = del > 0 ? static_cast<u32>(del) : 0;
  if (removed > length - p) removed = length - p;
  const u32 inserted = par_length(4);
  const u64 total = u64(length) - removed + inserted;
  if (total >= 0xFFFFFFFFull) return;
  char* out = new_string(static_cast<u32>(total));
  s = par_string(1);
  std::memcpy(out, s, p);
  if (inserted) std::memcpy(out + p, par_string(4), inserted);
  std::memcpy(out + p + inserted, s + p + removed, length - p - removed);
}

void fn_right() {
  const char* s = par_string(1);
  if (!s) {
    ret_string("");
    return;
  }
  const u32 length = par_length(1);
  const i32 n = par_long(2);
  const u32 kept = n <= 0 ? 0 : static_cast<u32>(n) < length ? static_cast<u32>(n) : length;
  ret_string_len(s + length - kept, kept);
}

void fn_rat() {
  const char* needle = par_string(1);
  const char* text = par_string(2);
  ret_long(needle && text ? static_cast<i32>(find_last(text, par_length(2), needle, par_length(1))) : 0);
}

// STRZERO: the widths of STR, the blanks in front made zeros and a minus
// sign moved to the first position.
void fn_strzero() {
  Item* p = par_item(1);
  if (!p || !(p->type & MASK_NUMERIC)) return;
  Item n = *p;
  u32 width, decimals = 0;
  if (par_count() < 2) {
    if (n.width == 0) normalise_number(n);
    width = n.width;
    if (n.type == T_DOUBLE) decimals = n.decimals;
  } else {
    const i32 w = par_long(2);
    width = w >= 1 ? static_cast<u32>(w) : 10;
    if (par_count() >= 3) {
      const i32 d = par_long(3);
      decimals = d >= 1 ? static_cast<u32>(d) : 0;
      if (decimals + 1 > width) decimals = width - 1;
    }
  }
  char* out = new_string(width);
  const double value = n.type == T_LONG ? n.v.l : n.v.d;
  FormatFixed(value, width, decimals, out);
  u32 i = 0;
  for (; i < width && out[i] == ' '; ++i) out[i] = '0';
  if (i < width && out[i] == '-' && i > 0) {
    out[i] = '0';
    out[0] = '-';
  }
}

void fn_isdigit() {
  ret_logical(first_char([](u8 c) { return (CharClass(c) & CC_DIGIT) != 0; }));
}
void fn_isalpha() {
  ret_logical(first_char([](u8 c) { return (CharClass(c) & CC_LETTER) != 0; }));
}
// A character that has another case in the national tables.
void fn_isupper() {
  ret_logical(first_char([](u8 c) { return Lower(c) != c; }));
}
void fn_islower() {
  ret_logical(first_char([](u8 c) { return Upper(c) != c; }));
}

}  // namespace xbr
