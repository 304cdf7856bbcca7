// A table on the server as a whole: connecting, opening it under its
// open-mode lock and reading its structure back from the catalog, creating
// it, closing, packing, zapping and the information codes.
//
// A table is named by the name part of the file name given to USE or
// DBCREATE, in lower case, in the schema of the connection setting.  Its
// columns: "xbr$recno" (bigint, the record number, from the table's
// identity sequence, primary key), "xbr$deleted" (boolean), one column per
// field, and one key column per order (pg_orders.cpp).  Every area has a
// connection of its own, so that its locks are its own; closing the area
// ends it, and with it every lock it held.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/dates.h"
#include "core/memory.h"
#include "core/national.h"
#include "os/file_layer.h"
#include "platform/clock.h"
#include "rdd/pgsql/pg_area.h"
#include "rdd/table_hooks.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kOpenTable = 1001;
constexpr u16 kCreateTable = 1004;
constexpr u16 kSharingViolation = 32;

// FNV-1a of "schema.table": the advisory lock key of the table.
i32 lock_key_of(const char* schema, const char* table) {
  u32 h = 2166136261u;
  auto mix = [&h](const char* s) {
    for (; *s; ++s) h = (h ^ static_cast<u8>(*s)) * 16777619u;
  };
  mix(schema);
  mix(".");
  mix(table);
  return static_cast<i32>(h);
}

// The names of the table: checked, then kept for statements and reports.
u16 name_table(PgArea* a, const char* file, u16 gencode, u16 subcode) {
  const char* schema = pg_schema();
  if (!table_name_of(file, a->table) || !pg_valid_name(schema, kPgNameMax)) {
    a->table[0] = 0;
    const u16 status = dbf_error(a, gencode, subcode, EF_CANDEFAULT, 0, file);
    return status ? status : 1;
  }
  std::snprintf(a->schema, sizeof a->schema, "%s", schema);
  PgText q{};
  text_add_ident(&q, a->schema);
  text_add(&q, ".");
  text_add_ident(&q, a->table);
  std::snprintf(a->qualified, sizeof a->qualified, "%s", text_c(&q));
  text_free(&q);
  char full[2 * kPgNameMax + 2];
  std::snprintf(full, sizeof full, "%s.%s", a->schema, a->table);
  mem_free(a->tableName);
  a->tableName = mem_strndup(full, static_cast<u32>(std::strlen(full)));
  a->lockKey = lock_key_of(a->schema, a->table);
  return 0;
}

// The open-mode lock, retried while the error operation answers retry; a
// lock another process holds is the sharing violation of a file open.
u16 open_lock(PgArea* a, bool exclusive, u16 gencode, u16 subcode) {
  for (;;) {
    bool granted = false;
    if (u16 status = take_open_lock(a, exclusive, &granted)) return status;
    if (granted) {
      a->openMode = exclusive ? 2 : 1;
      return 0;
    }
    const u16 status = pg_error(a, gencode, subcode, EF_CANRETRY | EF_CANDEFAULT, kSharingViolation);
    if (status != 1) return status ? status : 1;
  }
}

void add_field(PgArea* a, const char* column, u16 type, u16 len, u16 dec) {
  // Records with memos are never copied byte for byte: the memo texts are
  // not in the record buffer.
  if (type == T_MEMO) a->hasMemo = 1;
  char name[11];
  u32 n = 0;
  for (; column[n] && n < 10; ++n) name[n] = static_cast<char>(Upper(static_cast<u8>(column[n])));
  name[n] = 0;
  FieldInfo f{name, type, 0, len, dec};
  a->methods->addField(a, &f);
}

// The fields from the catalog; a table without the driver's columns, or
// with a column no field can stand for, is refused.
u16 read_structure(PgArea* a) {
  const char* sql =
      "SELECT a.attname, t.typname, a.atttypmod FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
      "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
  const char* values[] = {a->qualified};
  u16 status = 0;
  PgRows* rows = run(a, nullptr, sql, 1, values, nullptr, nullptr, "OPEN", 21, &status);
  if (!rows) return status;
  const int n = pg_row_count(rows);
  bool has_recno = false, has_deleted = false;
  int fields = 0;
  for (int i = 0; i < n; ++i) {
    const char* name = pg_value(rows, i, 0);
    if (std::strcmp(name, "xbr$recno") == 0) has_recno = true;
    else if (std::strcmp(name, "xbr$deleted") == 0) has_deleted = true;
    else if (std::strncmp(name, "xbr$", 4) != 0) ++fields;
  }
  if (!has_recno || !has_deleted || fields > kMaxFields) {
    pg_clear(rows);
    // No such table (or not one of ours): the open error of a missing file.
    const u16 s = pg_error(a, 21, kOpenTable, EF_CANDEFAULT, n == 0 ? 2 : 0);
    return s ? s : 1;
  }
  a->methods->setFieldExtent(a, static_cast<u16>(fields));
  a->columnNames = static_cast<char**>(mem_alloc_zero((fields + 1) * sizeof(char*)));
  PgText columns{};
  PgText selected{};
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const char* name = pg_value(rows, i, 0);
    if (std::strncmp(name, "xbr$", 4) == 0) continue;
    const char* type = pg_value(rows, i, 1);
    const i32 mod = std::atoi(pg_value(rows, i, 2));
    if (!pg_valid_name(name, 10)) {
      pg_clear(rows);
      text_free(&columns);
      text_free(&selected);
      const u16 s = pg_error(a, 32, 1012);
      return s ? s : 1;
    }
    if (std::strcmp(type, "varchar") == 0 || std::strcmp(type, "bpchar") == 0) {
      add_field(a, name, T_STRING, static_cast<u16>(mod > 4 ? mod - 4 : 254), 0);
    } else if (std::strcmp(type, "numeric") == 0) {
      const i32 m = mod - 4;
      add_field(a, name, T_DOUBLE, static_cast<u16>(mod > 4 ? (m >> 16) & 0xFFFF : 20),
                static_cast<u16>(mod > 4 ? m & 0xFFFF : 6));
    } else if (std::strcmp(type, "int2") == 0 || std::strcmp(type, "int4") == 0 || std::strcmp(type, "int8") == 0) {
      add_field(a, name, T_DOUBLE, type[3] == '2' ? 6 : type[3] == '4' ? 11 : 20, 0);
    } else if (std::strcmp(type, "date") == 0) {
      add_field(a, name, T_DATE, 8, 0);
    } else if (std::strcmp(type, "bool") == 0) {
      add_field(a, name, T_LOGICAL, 1, 0);
    } else {
      add_field(a, name, T_MEMO, 10, 0);
    }
    a->columnNames[k] = mem_strndup(name, static_cast<u32>(std::strlen(name)));
    if (k) text_add(&columns, ", ");
    text_add_ident(&columns, name);
    // Binary forms read as they come: character, numeric, date, boolean.
    const bool readable = std::strcmp(type, "varchar") == 0 || std::strcmp(type, "bpchar") == 0 ||
                          std::strcmp(type, "text") == 0 || std::strcmp(type, "numeric") == 0 ||
                          std::strcmp(type, "date") == 0 || std::strcmp(type, "bool") == 0;
    if (k) text_add(&selected, ", ");
    text_add_ident(&selected, name);
    if (!readable) text_add(&selected, "::text");
    ++k;
  }
  pg_clear(rows);
  a->columns = mem_strndup(text_c(&columns), columns.length);
  text_free(&columns);
  a->selectColumns = mem_strndup(text_c(&selected), selected.length);
  text_free(&selected);
  return 0;
}

// Ready to move: the record buffer, the memo texts, the phantom record.
void start_records(PgArea* a) {
  mem_free(a->buffer);
  a->buffer = static_cast<u8*>(mem_alloc(a->recordLen));
  const u32 n = a->fieldCount + 1u;
  a->memoText = static_cast<char**>(mem_alloc_zero(n * sizeof(char*)));
  a->memoLength = static_cast<u32*>(mem_alloc_zero(n * sizeof(u32)));
  a->recNo = a->recCount + 1;
  a->positioned = 0;
  a->eof = a->bof = 1;
  blank_record(a);
  // The date of the last update is not kept on the server: LUPDATE tells
  // the day the table was opened.
  platform::SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  a->header[1] = static_cast<u8>(now.wYear >= 1900 ? (now.wYear - 1900) & 0xFF : 0);
  a->header[2] = static_cast<u8>(now.wMonth);
  a->header[3] = static_cast<u8>(now.wDay);
}

void free_structure(PgArea* a) {
  free_memos(a);
  mem_free(a->memoText);
  mem_free(a->memoLength);
  a->memoText = nullptr;
  a->memoLength = nullptr;
  if (a->columnNames) {
    for (u16 k = 0; k < a->fieldCount; ++k) mem_free(a->columnNames[k]);
    mem_free(a->columnNames);
    a->columnNames = nullptr;
  }
  mem_free(a->columns);
  a->columns = nullptr;
  mem_free(a->selectColumns);
  a->selectColumns = nullptr;
}

void hang_up(PgArea* a) {
  drop_window(a);
  a->ahead = 0;
  drop_appends(a);
  // Ending the session gives back every advisory lock it held.
  pg_disconnect(a->link);
  a->link = nullptr;
  a->openMode = 0;
  mem_free(a->lockList);
  a->lockList = nullptr;
  a->lockCount = a->lockCapacity = 0;
  a->fileLocked = 0;
}

const char* column_type(const FieldRecord& f, char* out, u32 size) {
  switch (f.type) {
    case T_STRING: std::snprintf(out, size, "varchar(%u)", f.len); break;
    case T_LONG:
    case T_DOUBLE: std::snprintf(out, size, "numeric(%u,%u)", f.len, f.dec); break;
    case T_DATE: std::snprintf(out, size, "date"); break;
    case T_LOGICAL: std::snprintf(out, size, "boolean"); break;
    default: std::snprintf(out, size, "text"); break;
  }
  return out;
}

// Runs text without parameters (only checked names in it); raises on failure.
u16 plain(PgArea* a, const char* sql, const char* operation, u16 gencode, u16 subcode) {
  settle_ahead(a);
  if (u16 status = flush_appends(a)) return status;
  char message[kPgMessageSize];
  if (pg_run_plain(a->link, sql, message)) return 0;
  char text[kPgMessageSize + 160];
  std::snprintf(text, sizeof text, "%s %s.%s: %s", operation, a->schema, a->table, message);
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = gencode;
  d.subcode = subcode;
  d.operation = text;
  const u16 status = a->methods->error(a, &d);
  return status ? status : 1;
}

u16 set_sequence(PgArea* a, u32 next_value, bool called) {
  char number[12];
  std::snprintf(number, sizeof number, "%u", next_value);
  const char* values[] = {a->qualified, number, called ? "t" : "f"};
  u16 status = 0;
  PgRows* rows = run(a, nullptr, "SELECT setval(pg_get_serial_sequence($1, 'xbr$recno'), $2::bigint, $3::boolean)", 3,
                     values, nullptr, nullptr, "SETVAL", 24, &status);
  pg_clear(rows);
  return status;
}

}  // namespace

void add_orders_table(PgArea* a, PgText* sql) {
  text_add(sql, "CREATE TABLE IF NOT EXISTS ");
  text_add_ident(sql, a->schema);
  text_add(sql,
           ".\"xbr$orders\" (tbl text, bag text, tag text, key_expr text, for_expr text, uniq boolean, "
           "descend boolean, key_size int, key_dec int, kind int, PRIMARY KEY (tbl, bag))");
}

bool table_name_of(const char* file, char* out) {
  char name[SPLIT_PART_SIZE];
  split_path(file, nullptr, nullptr, name, nullptr);
  const u32 n = static_cast<u32>(std::strlen(name));
  if (n > kPgNameMax) return false;
  for (u32 i = 0; i <= n; ++i) out[i] = static_cast<char>(Lower(static_cast<u8>(name[i])));
  return pg_valid_name(out, kPgNameMax);
}

u16 ensure_link(PgArea* a) {
  if (a->link && pg_link_ok(a->link)) return 0;
  if (a->link) hang_up(a);
  for (;;) {
    char message[kPgMessageSize];
    a->link = pg_connect(pg_conninfo(), message);
    if (a->link) return 0;
    const u16 status = connect_error(a, message);
    if (status != 1) return status ? status : 1;
  }
}

u16 pg_new_area(WorkArea* wa) {
  if (u16 status = pgsql_super.newArea(wa)) return status;
  return 0;
}

u16 pg_struct_size(WorkArea*, u16* out) {
  *out = sizeof(PgArea);
  return 0;
}

u16 pg_sys_name(WorkArea*, char* buffer) {
  std::strcpy(buffer, "PGSQL");
  return 0;
}

u16 pg_open(WorkArea* wa, OpenInfo* info) {
  PgArea* a = pga(wa);
  const char* given_alias = info->alias;
  char alias[60];
  if (!given_alias) {
    derived_alias(info->fileName, alias);
    info->alias = alias;
  }
  a->shared = info->shared != 0;
  a->readOnly = info->readOnly != 0;
  u16 status = name_table(a, info->fileName, 21, kOpenTable);
  if (status == 0) status = ensure_link(a);
  if (status == 0) status = open_lock(a, !a->shared, 21, kOpenTable);
  if (status == 0) status = read_structure(a);
  if (status == 0) a->recCount = last_record(a, &status);
  if (status == 0 && !a->readOnly) status = sync_sequence(a);
  if (status == 0) status = dbf_super.open(wa, info);
  if (status == 0) {
    start_records(a);
    take_pending_hooks(a);
    run_hook(a, HOOK_OPENED);
    status = wa->methods->goTop(wa);
  } else {
    wa->methods->close(wa);
  }
  info->alias = given_alias;
  return status;
}

u16 pg_create(WorkArea* wa, OpenInfo* info) {
  PgArea* a = pga(wa);
  const char* given_alias = info->alias;
  char alias[60];
  if (!given_alias) {
    derived_alias(info->fileName, alias);
    info->alias = alias;
  }
  a->shared = info->shared != 0;
  a->readOnly = 0;
  u16 status = validate_fields(a);
  if (status == 0) status = name_table(a, info->fileName, 20, kCreateTable);
  if (status == 0) status = dbf_super.create(wa, info);
  if (status == 0) status = ensure_link(a);
  // Nobody may be using a table that is made anew.
  if (status == 0) status = open_lock(a, true, 20, kCreateTable);
  if (status == 0) {
    PgText sql{};
    text_add(&sql, "BEGIN; DROP TABLE IF EXISTS ");
    text_add(&sql, a->qualified);
    text_add(&sql, "; CREATE TABLE ");
    text_add(&sql, a->qualified);
    text_add(&sql,
             " (\"xbr$recno\" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
             "\"xbr$deleted\" boolean NOT NULL DEFAULT false");
    PgText columns{};
    a->columnNames = static_cast<char**>(mem_alloc_zero((a->fieldCount + 1u) * sizeof(char*)));
    for (u16 k = 0; k < a->fieldCount; ++k) {
      char name[12] = {};
      wa->methods->fieldName(wa, static_cast<u16>(k + 1), name);
      for (char* p = name; *p; ++p) *p = static_cast<char>(Lower(static_cast<u8>(*p)));
      a->columnNames[k] = mem_strndup(name, static_cast<u32>(std::strlen(name)));
      char type[32];
      if (a->fields[k].type == T_MEMO) a->hasMemo = 1;
      text_add(&sql, ", ");
      text_add_ident(&sql, name);
      text_add(&sql, " ");
      text_add(&sql, column_type(a->fields[k], type, sizeof type));
      if (k) text_add(&columns, ", ");
      text_add_ident(&columns, name);
    }
    text_add(&sql, "); ");
    add_orders_table(a, &sql);
    a->columns = mem_strndup(text_c(&columns), columns.length);
    // The driver's own column types, every one read in binary form.
    a->selectColumns = mem_strndup(text_c(&columns), columns.length);
    text_free(&columns);
    status = plain(a, text_c(&sql), "CREATE", 20, kCreateTable);
    text_free(&sql);
    if (status == 0) {
      // The orders of a table of the same name went with it.
      PgText forget{};
      text_add(&forget, "DELETE FROM ");
      text_add_ident(&forget, a->schema);
      text_add(&forget, ".\"xbr$orders\" WHERE tbl = $1");
      const char* values[] = {a->table};
      PgRows* rows = run(a, nullptr, text_c(&forget), 1, values, nullptr, nullptr, "CREATE", 20, &status);
      text_free(&forget);
      pg_clear(rows);
    }
    char message[kPgMessageSize];
    if (status == 0) status = plain(a, "COMMIT", "CREATE", 20, kCreateTable);
    else pg_run_plain(a->link, "ROLLBACK", message);
  }
  if (status == 0) {
    a->recCount = 0;
    start_records(a);
    status = wa->methods->goTop(wa);
  } else {
    wa->methods->close(wa);
  }
  info->alias = given_alias;
  return status;
}

namespace {

// The connection, the orders, the structure and the record buffer given
// back: what close and release both end with.
void let_go(PgArea* a) {
  hang_up(a);
  free_orders(a);
  free_structure(a);
  mem_free(a->fieldOffsets);
  a->fieldOffsets = nullptr;
  mem_free(a->buffer);
  a->buffer = nullptr;
}

// PACK and ZAP rewrite the table: exclusive use, writable, the current
// record written and the rows read ahead dropped first.
u16 ready_to_rewrite(PgArea* a) {
  if (a->shared) return pg_error(a, 37, 1023);
  if (a->readOnly) return pg_error(a, 39, 1025);
  if (u16 status = a->methods->goCold(a)) return status;
  drop_window(a);
  return 0;
}

}  // namespace

u16 pg_close(WorkArea* wa) {
  PgArea* a = pga(wa);
  wa->methods->clearRel(wa);
  u16 status = 0;
  const bool writing = !a->in_close;
  a->in_close = 1;
  if (writing && a->link && a->buffer) {
    status = wa->methods->goCold(wa);
    const u16 s = pg_flush(wa);
    if (status == 0) status = s;
  }
  let_go(a);
  a->loaded = a->hot = 0;
  a->closing = 1;
  run_hook(a, HOOK_CLOSED);
  dbf_super.close(wa);
  return status;
}

u16 pg_release(WorkArea* wa) {
  PgArea* a = pga(wa);
  let_go(a);
  for (u16 k = 0; k < kHookCount; ++k) {
    if (a->hooks[k]) pool_release(a->hooks[k]);
    a->hooks[k] = nullptr;
  }
  mem_free(a->tableName);
  a->tableName = nullptr;
  return dbf_super.release(wa);
}

u16 pg_pack(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (u16 status = ready_to_rewrite(a)) return status;
  // One transaction: the deleted rows go, the rest are numbered 1 to n in
  // their order (through negative numbers, so no two rows ever share one).
  PgText sql{};
  text_add(&sql, "BEGIN; DELETE FROM ");
  text_add(&sql, a->qualified);
  text_add(&sql, " WHERE \"xbr$deleted\"; UPDATE ");
  text_add(&sql, a->qualified);
  text_add(&sql,
           " AS t SET \"xbr$recno\" = -x.n FROM (SELECT \"xbr$recno\" AS r, row_number() OVER (ORDER BY "
           "\"xbr$recno\") AS n FROM ");
  text_add(&sql, a->qualified);
  text_add(&sql, ") AS x WHERE t.\"xbr$recno\" = x.r; UPDATE ");
  text_add(&sql, a->qualified);
  text_add(&sql, " SET \"xbr$recno\" = -\"xbr$recno\"");
  u16 status = set_bulk(a, true);
  if (status == 0) status = plain(a, text_c(&sql), "PACK", 24, 1011);
  text_free(&sql);
  u32 kept = 0;
  if (status == 0) kept = last_record(a, &status);
  if (status == 0) status = set_sequence(a, kept ? kept : 1, kept != 0);
  char message[kPgMessageSize];
  if (status == 0) status = plain(a, "COMMIT", "PACK", 24, 1011);
  else pg_run_plain(a->link, "ROLLBACK", message);
  const u16 back = set_bulk(a, false);
  if (status == 0) status = back;
  if (status) return status;
  a->recCount = kept;
  a->headerStale = 0;
  return wa->methods->goTo(wa, 1);
}

u16 pg_zap(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (u16 status = ready_to_rewrite(a)) return status;
  PgText sql{};
  text_add(&sql, "TRUNCATE ");
  text_add(&sql, a->qualified);
  u16 status = plain(a, text_c(&sql), "ZAP", 24, 1011);
  text_free(&sql);
  if (status == 0) status = set_sequence(a, 1, false);
  if (status) return status;
  a->recCount = 0;
  a->headerStale = 0;
  return wa->methods->goTo(wa, 0);
}

u16 pg_info(WorkArea* wa, u16 what, Item* out) {
  if (what == 23 && wa) {
    set_long(*out, 0, 10);
    return 0;
  }
  return pgsql_super.info(wa, what, out);
}

}  // namespace xbr
