// Rows to and from the record buffer, and the window of rows fetched
// ahead.
//
// A row's fields become DBF field text: character values padded with
// blanks to the width (the server holds them without trailing blanks),
// numbers right-aligned (the server gives them with the field's decimals),
// dates as YYYYMMDD, logicals as T or F; NULL is the blank field of a new
// DBF record.  The other way, a blank number, date or logical is NULL.
//
// Windows in record order come in binary form, and each field gets the
// same text from it as from the text form: numerics are written out from
// their digit groups as the server writes them, dates from their day
// numbers; character columns, and columns cast to text, are their bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "rdd/pgsql/pg_area.h"
#include "values/item.h"

namespace xbr {

namespace {

char* field_at(PgArea* a, u16 k) { return reinterpret_cast<char*>(a->buffer) + a->fieldOffsets[k]; }

void set_memo(PgArea* a, u16 k, const char* text, u32 n) {
  mem_free(a->memoText[k]);
  a->memoText[k] = n ? mem_strndup(text, n) : nullptr;
  a->memoLength[k] = n;
}

void put_text(char* out, u32 width, const char* text, u32 n) {
  const u32 m = n < width ? n : width;
  std::memcpy(out, text, m);
  std::memset(out + m, ' ', width - m);
}

void put_number(char* out, u32 width, const char* text, u32 n) {
  if (n > width) {
    std::memset(out, '*', width);
    return;
  }
  std::memset(out, ' ', width - n);
  std::memcpy(out + width - n, text, n);
}

// "YYYY-MM-DD" as the eight digits; anything else blank.
void put_date(char* out, const char* text, u32 n) {
  if (n == 10 && text[4] == '-' && text[7] == '-') {
    std::memcpy(out, text, 4);
    std::memcpy(out + 4, text + 5, 2);
    std::memcpy(out + 6, text + 8, 2);
  } else {
    std::memset(out, ' ', 8);
  }
}

// Type OIDs whose binary forms are read here; the binary forms of the
// others (character types, and columns cast to text) are their bytes.
constexpr u32 kOidBool = 16;
constexpr u32 kOidNumeric = 1700;
constexpr u32 kOidDate = 1082;

u16 be16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

// A numeric's binary form (digit count, weight, sign, display scale, then
// base-10000 digits) as the text the server writes for it: a sign, the
// integer digits ("0" without any), then the scale's fraction digits.
// NaN and the infinities as their words.  Length 0 when the form is
// malformed (a blank field, as a text value that does not fit).
u32 numeric_text(const u8* p, u32 n, char* out, u32 size) {
  if (n < 8) return 0;
  const u32 digits = be16(p);
  const i16 weight = static_cast<i16>(be16(p + 2));
  const u16 sign = be16(p + 4);
  const u32 scale = be16(p + 6) & 0x3FFF;
  if (n < 8 + 2 * digits) return 0;
  const char* word = sign == 0xC000 ? "NaN" : sign == 0xD000 ? "Infinity" : sign == 0xF000 ? "-Infinity" : nullptr;
  if (word) {
    const u32 m = static_cast<u32>(std::strlen(word));
    std::memcpy(out, word, m);
    return m;
  }
  auto digit = [&](i32 d) -> u32 { return d >= 0 && static_cast<u32>(d) < digits ? be16(p + 8 + 2 * d) : 0; };
  // Integer groups, one past the other, fraction groups: within size?
  const u32 need = 2 + (weight >= 0 ? 4u * (static_cast<u32>(weight) + 1) : 1) + scale + 4;
  if (need > size) return 0;
  u32 m = 0;
  if (sign == 0x4000) out[m++] = '-';
  if (weight < 0) {
    out[m++] = '0';
  } else {
    for (i32 d = 0; d <= weight; ++d) {
      const u32 g = digit(d);
      char four[4] = {static_cast<char>('0' + g / 1000), static_cast<char>('0' + g / 100 % 10),
                      static_cast<char>('0' + g / 10 % 10), static_cast<char>('0' + g % 10)};
      u32 from = 0;
      if (d == 0)
        while (from < 3 && four[from] == '0') ++from;
      for (u32 j = from; j < 4; ++j) out[m++] = four[j];
    }
  }
  if (scale > 0) {
    out[m++] = '.';
    u32 written = 0;
    for (i32 d = weight + 1; written < scale; ++d) {
      const u32 g = digit(d);
      const char four[4] = {static_cast<char>('0' + g / 1000), static_cast<char>('0' + g / 100 % 10),
                            static_cast<char>('0' + g / 10 % 10), static_cast<char>('0' + g % 10)};
      for (u32 j = 0; j < 4 && written < scale; ++j, ++written) out[m++] = four[j];
    }
  }
  return m;
}

// A date's binary form (days from 2000-01-01) as the eight digits; years
// outside 1 to 9999 (and the infinities) blank, as their text forms are.
void put_binary_date(char* out, const u8* p, u32 n) {
  std::memset(out, ' ', 8);
  if (n != 4) return;
  const i32 days = static_cast<i32>(static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
  if (days < -800000 || days > 3000000) return;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const i64 z = static_cast<i64>(days) + 10957 + 719468;
  const i64 era = (z >= 0 ? z : z - 146096) / 146097;
  const i64 doe = z - era * 146097;
  const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const i64 mp = (5 * doy + 2) / 153;
  const i64 d = doy - (153 * mp + 2) / 5 + 1;
  const i64 m = mp < 10 ? mp + 3 : mp - 9;
  const i64 y = yoe + era * 400 + (m <= 2);
  if (y < 1 || y > 9999) return;
  const u32 digits[3][2] = {{static_cast<u32>(y), 4}, {static_cast<u32>(m), 2}, {static_cast<u32>(d), 2}};
  char* at = out + 8;
  for (int k = 2; k >= 0; --k)
    for (u32 v = digits[k][0], i = 0; i < digits[k][1]; ++i, v /= 10) *--at = static_cast<char>('0' + v % 10);
}

u32 trimmed(const char* s, u32 n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

}  // namespace

PgRows* run(PgArea* a, const char* name, const char* sql, int count, const char* const* values, const int* lengths,
            const int* binary, const char* operation, u16 gencode, u16* status, int results) {
  *status = 0;
  settle_ahead(a);
  if (a->copying)
    if ((*status = flush_appends(a)) != 0) return nullptr;
  // Every statement that asks for binary results is a named one.
  PgRows* rows = name ? pg_run_prepared(a->link, name, sql, count, values, lengths, binary, results)
                      : pg_run(a->link, sql, count, values, lengths, binary);
  if (pg_rows_ok(rows)) return rows;
  *status = server_error(a, operation, rows, gencode, gencode == 23 ? 1010 : 1011);
  pg_clear(rows);
  return nullptr;
}

void add_select(PgArea* a, PgText* t, const PgOrder* o) {
  text_add(t, "SELECT \"xbr$recno\", \"xbr$deleted\", ");
  if (o) text_add_ident(t, o->column);
  else text_add(t, "NULL::bytea");
  if (a->selectColumns && a->selectColumns[0]) {
    text_add(t, ", ");
    text_add(t, a->selectColumns);
  }
  text_add(t, " FROM ");
  text_add(t, a->qualified);
}

u16 set_bulk(PgArea* a, bool on) {
  settle_ahead(a);
  if (u16 status = flush_appends(a)) return status;
  char message[kPgMessageSize];
  if (pg_set_patience(a->link, on, message)) return 0;
  return server_error(a, "SET", nullptr, 24, 1011);
}

void drop_window(PgArea* a) {
  pg_clear(a->window);
  a->window = nullptr;
  a->windowPos = 0;
}

void free_memos(PgArea* a) {
  if (!a->memoText) return;
  for (u16 k = 0; k < a->fieldCount; ++k) mem_free(a->memoText[k]);
  std::memset(a->memoText, 0, a->fieldCount * sizeof(char*));
  std::memset(a->memoLength, 0, a->fieldCount * sizeof(u32));
}

void blank_record(PgArea* a) {
  std::memset(a->buffer, ' ', a->recordLen);
  free_memos(a);
  a->isDeleted = 0;
  a->loaded = 1;
}

int pg_window_results = 1;

void take_row(PgArea* a, PgRows* rows, int i) {
  const bool binary = pg_binary(rows, kColRecno);
  a->recNo = row_recno(rows, i);
  const char* deleted = pg_value(rows, i, kColDeleted);
  a->isDeleted = binary ? deleted[0] == 1 : deleted[0] == 't';
  a->buffer[0] = a->isDeleted ? '*' : ' ';
  for (u16 k = 0; k < a->fieldCount; ++k) {
    const FieldRecord& f = a->fields[k];
    const int c = kColFirstField + k;
    const bool null = pg_is_null(rows, i, c);
    const char* v = null ? "" : pg_value(rows, i, c);
    u32 n = null ? 0 : static_cast<u32>(pg_length(rows, i, c));
    char* out = field_at(a, k);
    const u32 oid = binary && !null ? pg_type(rows, c) : 0;
    const u8* raw = reinterpret_cast<const u8*>(v);
    switch (f.type) {
      case T_STRING: put_text(out, f.len, v, n); break;
      case T_LONG:
      case T_DOUBLE:
        if (oid == kOidNumeric) {
          char text[1100];
          n = numeric_text(raw, n, text, sizeof text);
          if (n) put_number(out, f.len, text, n);
          else std::memset(out, '*', f.len);
        } else {
          put_number(out, f.len, v, n);
        }
        break;
      case T_DATE:
        if (oid == kOidDate) put_binary_date(out, raw, n);
        else put_date(out, v, n);
        break;
      case T_LOGICAL:
        if (oid == kOidBool) out[0] = n == 1 && raw[0] ? 'T' : 'F';
        else out[0] = null ? ' ' : (v[0] == 't' ? 'T' : 'F');
        break;
      case T_MEMO:
        std::memset(out, ' ', f.len);
        set_memo(a, k, v, n);
        break;
      default: std::memset(out, ' ', f.len); break;
    }
  }
  a->loaded = 1;
}

void field_params(PgArea* a, const char** values, int* lengths, char** store) {
  for (u16 k = 0; k < a->fieldCount; ++k) {
    const FieldRecord& f = a->fields[k];
    const char* bytes = field_at(a, k);
    store[k] = nullptr;
    values[k] = nullptr;
    lengths[k] = 0;
    u32 n = 0;
    const char* from = bytes;
    switch (f.type) {
      case T_STRING: n = trimmed(bytes, f.len); break;
      case T_LONG:
      case T_DOUBLE: {
        u32 skip = 0;
        while (skip < f.len && bytes[skip] == ' ') ++skip;
        n = trimmed(bytes + skip, f.len - skip);
        from = bytes + skip;
        // A blank number, or the asterisks of one too wide, is NULL.
        if (n == 0 || std::memchr(from, '*', n)) continue;
        break;
      }
      case T_DATE:
        if (trimmed(bytes, 8) == 0) continue;
        n = 8;
        break;
      case T_LOGICAL: {
        const char c = bytes[0];
        if (c == ' ') continue;
        values[k] = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? "t" : "f";
        lengths[k] = 1;
        continue;
      }
      case T_MEMO:
        from = a->memoText[k] ? a->memoText[k] : "";
        n = a->memoLength[k];
        break;
      default: continue;
    }
    store[k] = mem_strndup(from, n);
    values[k] = store[k];
    lengths[k] = static_cast<int>(n);
  }
}

bool row_key(const PgRows* rows, int i, u8* out, u16* length) {
  *length = 0;
  if (pg_is_null(rows, i, kColKey)) return false;
  if (pg_binary(rows, kColKey)) {
    const int m = pg_length(rows, i, kColKey);
    const u16 n = static_cast<u16>(m < static_cast<int>(kNtxMaxKey) ? m : kNtxMaxKey);
    std::memcpy(out, pg_value(rows, i, kColKey), n);
    *length = n;
    return true;
  }
  // bytea comes as text: "\\x" and two hex digits a byte.
  const char* hex = pg_value(rows, i, kColKey);
  if (hex[0] != '\\' || hex[1] != 'x') return false;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  u16 n = 0;
  for (const char* p = hex + 2; p[0] && p[1] && n < kNtxMaxKey; p += 2)
    out[n++] = static_cast<u8>(nibble(p[0]) << 4 | nibble(p[1]));
  *length = n;
  return true;
}

u32 last_record(PgArea* a, u16* status) {
  PgText sql{};
  text_add(&sql, "SELECT coalesce(max(\"xbr$recno\"), 0) FROM ");
  text_add(&sql, a->qualified);
  PgRows* rows = run(a, "last", text_c(&sql), 0, nullptr, nullptr, nullptr, "SELECT", 23, status);
  text_free(&sql);
  if (!rows) return a->recCount;
  const u32 n = static_cast<u32>(std::strtoull(pg_value(rows, 0, 0), nullptr, 10));
  pg_clear(rows);
  return n;
}

}  // namespace xbr
