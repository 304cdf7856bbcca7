// Statement text and names: the growing text statements are built in, and
// the name check every table, schema and order name passes before it is
// quoted into a statement.
//
// Only names become statement text, and only after pg_valid_name accepted
// them; they are then written in double quotes.  Values always travel as
// parameters.
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "rdd/pgsql/pg_area.h"

namespace xbr {

namespace {

void grow(PgText* t, u32 more) {
  if (t->length + more + 1 <= t->capacity) return;
  u32 capacity = t->capacity ? t->capacity : 256;
  while (capacity < t->length + more + 1) capacity *= 2;
  t->data = static_cast<char*>(mem_realloc(t->data, capacity));
  t->capacity = capacity;
}

}  // namespace

void text_add_n(PgText* t, const char* s, u32 n) {
  grow(t, n);
  std::memcpy(t->data + t->length, s, n);
  t->length += n;
  t->data[t->length] = 0;
}

void text_add(PgText* t, const char* s) { text_add_n(t, s, static_cast<u32>(std::strlen(s))); }

void text_add_u32(PgText* t, u32 v) {
  char digits[12];
  std::snprintf(digits, sizeof digits, "%u", v);
  text_add(t, digits);
}

void text_add_ident(PgText* t, const char* name) {
  text_add(t, "\"");
  // Checked names hold no quote; one would still be doubled.
  for (const char* p = name; *p; ++p) text_add_n(t, *p == '"' ? "\"\"" : p, *p == '"' ? 2 : 1);
  text_add(t, "\"");
}

void text_add_copy(PgText* t, const char* s, u32 n) {
  u32 from = 0;
  for (u32 i = 0; i < n; ++i) {
    const char c = s[i];
    const char* escape = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (!escape) continue;
    text_add_n(t, s + from, i - from);
    text_add_n(t, escape, 2);
    from = i + 1;
  }
  text_add_n(t, s + from, n - from);
}

void text_add_hex(PgText* t, const u8* bytes, u32 n) {
  static const char digits[] = "0123456789abcdef";
  grow(t, 2 * n);
  char* out = t->data + t->length;
  for (u32 i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  t->length += 2 * n;
  t->data[t->length] = 0;
}

void text_free(PgText* t) {
  mem_free(t->data);
  *t = PgText{};
}

const char* text_c(PgText* t) {
  if (!t->data) grow(t, 0), t->data[0] = 0;
  return t->data;
}

bool pg_valid_name(const char* name, u32 max) {
  if (!name || !name[0]) return false;
  u32 n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    const char c = *p;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (digit && n > 0))) return false;
  }
  return n <= max;
}

}  // namespace xbr
