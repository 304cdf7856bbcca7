// Rows to and from the record buffer, and the window of rows fetched
// ahead.
//
// A row's fields become DBF field text: character values padded with
// blanks to the width (the server holds them without trailing blanks),
// numbers right-aligned (the server gives them with the field's decimals),
// dates as YYYYMMDD, logicals as T or F; NULL is the blank field of a new
// DBF record.  The other way, a blank number, date or logical is NULL.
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

u32 trimmed(const char* s, u32 n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

}  // namespace

PgRows* run(PgArea* a, const char* name, const char* sql, int count, const char* const* values, const int* lengths,
            const int* binary, const char* operation, u16 gencode, u16* status) {
  *status = 0;
  settle_ahead(a);
  if (a->piping)
    if ((*status = flush_appends(a)) != 0) return nullptr;
  PgRows* rows = name ? pg_run_prepared(a->link, name, sql, count, values, lengths, binary)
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
  if (a->columns && a->columns[0]) {
    text_add(t, ", ");
    text_add(t, a->columns);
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

void take_row(PgArea* a, PgRows* rows, int i) {
  a->recNo = row_recno(rows, i);
  a->isDeleted = pg_value(rows, i, kColDeleted)[0] == 't';
  a->buffer[0] = a->isDeleted ? '*' : ' ';
  for (u16 k = 0; k < a->fieldCount; ++k) {
    const FieldRecord& f = a->fields[k];
    const int c = kColFirstField + k;
    const bool null = pg_is_null(rows, i, c);
    const char* v = null ? "" : pg_value(rows, i, c);
    const u32 n = null ? 0 : static_cast<u32>(pg_length(rows, i, c));
    char* out = field_at(a, k);
    switch (f.type) {
      case T_STRING: put_text(out, f.len, v, n); break;
      case T_LONG:
      case T_DOUBLE: put_number(out, f.len, v, n); break;
      case T_DATE: put_date(out, v, n); break;
      case T_LOGICAL: out[0] = null ? ' ' : (v[0] == 't' ? 'T' : 'F'); break;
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
