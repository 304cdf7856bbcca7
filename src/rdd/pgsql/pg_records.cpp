// Records on the server: moving the record pointer in record-number order,
// the phantom record, appending, and writing a changed record back.
//
// A move first writes a changed record (goCold); if that fails the record
// stays hot and the move does not happen.  Positioning fetches the row at
// once, from the window when it holds it, else with one query that also
// fetches the rows that follow in the direction of travel.  A record
// number inside the table with no row (a number the server handed out to
// an append that failed) reads as a blank deleted record.
//
// Appends: a shared table inserts the blank row at once, taking the record
// number from the table's sequence and the new record's lock in the same
// statement.  An exclusive table numbers the record itself and gathers its
// appends, written when each record is, as the rows of one COPY: nobody
// else reads the table, and a COPY costs the server a fraction of what a
// statement and a transaction a record do.  The COPY begins once a
// megabyte of rows is gathered, takes the rows as they come, and ends
// (the server commits it) at eight megabytes, once it has been open five
// seconds (half the statement timeout when that is shorter), before any
// other statement of the area (flush_appends), at DBCOMMIT and at close.  As with the
// write-back cache of an exclusive DBF table, what a killed program wrote
// after its last DBCOMMIT may be lost; what DBCOMMIT returned from is on
// the server.  The rows stay in the client until the server confirms
// them: a COPY the server refuses is done again a row at a time, each row
// its own transaction, so a refused record costs only itself, as an
// INSERT of its own would.  The sequence is brought up to the table when
// an exclusive user lets go.
//
// A forward move in record order of an exclusive table asks for the next
// window as soon as it has a full one, and takes it when it gets there;
// any other statement lets it go first (settle_ahead).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "core/memory.h"
#include "rdd/pgsql/pg_area.h"
#include "values/heap.h"
#include "values/item.h"

namespace xbr {

namespace {

void to_phantom(PgArea* a) {
  a->recNo = a->recCount + 1;
  a->positioned = 0;
  a->eof = a->bof = 1;
  a->curKeyRec = 0;
  blank_record(a);
}

u32 recno_at(PgArea* a, int i) {
  return row_recno(a->window, i);
}

// A row of the window that holds record n, or -1: the row after the
// current one in the usual case, else where a run of numbers without gaps
// puts it, else wherever it is.
int in_window(PgArea* a, u32 n) {
  if (!a->window || a->windowOrder != 0) return -1;
  const int rows = pg_row_count(a->window);
  if (rows == 0) return -1;
  for (int g : {a->windowPos + 1, a->windowPos})
    if (g >= 0 && g < rows && recno_at(a, g) == n) return g;
  const i64 first = recno_at(a, 0);
  const i64 g = a->windowDir > 0 ? static_cast<i64>(n) - first : first - static_cast<i64>(n);
  if (g >= 0 && g < rows && recno_at(a, static_cast<int>(g)) == n) return static_cast<int>(g);
  for (int i = 0; i < rows; ++i)
    if (recno_at(a, i) == n) return i;
  return -1;
}

// The statement of a window from record n in the direction of travel
// (or of record n alone), and its name.
const char* window_sql(PgArea* a, PgText* sql) {
  add_select(a, sql, nullptr);
  const char* name = "one";
  if (a->travel > 0) {
    text_add(sql, " WHERE \"xbr$recno\" >= $1 ORDER BY \"xbr$recno\" LIMIT ");
    name = "forward";
  } else if (a->travel < 0) {
    text_add(sql, " WHERE \"xbr$recno\" <= $1 ORDER BY \"xbr$recno\" DESC LIMIT ");
    name = "backward";
  } else {
    text_add(sql, " WHERE \"xbr$recno\" = $1 LIMIT ");
  }
  text_add_u32(sql, a->travel ? window_rows(a) : 1);
  return name;
}

// A forward move in record order of an exclusive table asks for the window
// after a full one at once, so that the server makes it while the rows of
// this one are used.
void ask_ahead(PgArea* a) {
  const int rows = pg_row_count(a->window);
  if (a->shared || a->travel <= 0 || a->ahead || rows < static_cast<int>(window_rows(a))) return;
  const u32 from = recno_at(a, rows - 1) + 1;
  PgText sql{};
  const char* name = window_sql(a, &sql);
  char number[12];
  std::snprintf(number, sizeof number, "%u", from);
  const char* values[] = {number};
  if (pg_send_prepared(a->link, name, text_c(&sql), 1, values, nullptr, nullptr, pg_window_results)) {
    a->ahead = 1;
    a->aheadFrom = from;
  }
  text_free(&sql);
}

// The window asked for ahead, when it is the one that starts at record n
// going forward; else it is let go.
PgRows* take_ahead(PgArea* a, u32 n) {
  if (!a->ahead) return nullptr;
  a->ahead = 0;
  PgRows* rows = pg_take(a->link);
  if (n == a->aheadFrom && a->travel > 0 && pg_rows_ok(rows) && pg_row_count(rows) > 0) return rows;
  pg_clear(rows);
  return nullptr;
}

// Record n into the buffer, with the rows after it in the direction of
// travel kept as the window.
u16 fetch(PgArea* a, u32 n) {
  if (a->shared && a->travel == 0) drop_window(a);
  int i = in_window(a, n);
  if (i < 0) {
    PgRows* next = take_ahead(a, n);
    drop_window(a);
    if (next) {
      a->window = next;
      a->windowOrder = 0;
      a->windowDir = 1;
      i = in_window(a, n);
      ask_ahead(a);
    }
  }
  if (i < 0) {
    drop_window(a);
    PgText sql{};
    const char* name = window_sql(a, &sql);
    char number[12];
    std::snprintf(number, sizeof number, "%u", n);
    const char* values[] = {number};
    u16 status = 0;
    PgRows* rows =
        run(a, name, text_c(&sql), 1, values, nullptr, nullptr, "SELECT", 23, &status, pg_window_results);
    text_free(&sql);
    if (!rows) return status;
    a->window = rows;
    a->windowOrder = 0;
    a->windowDir = a->travel < 0 ? -1 : 1;
    i = in_window(a, n);
    ask_ahead(a);
  }
  if (i < 0) {
    // No row: a number handed out to an append that never completed.
    blank_record(a);
    a->buffer[0] = '*';
    a->isDeleted = 1;
    a->recNo = n;
  } else {
    take_row(a, a->window, i);
    a->windowPos = i;
  }
  a->positioned = 1;
  a->eof = a->bof = 0;
  a->curKeyRec = 0;
  return 0;
}

// Raises the failure of gathered appends, naming the records it cost.
u16 appends_failed(PgArea* a, const char* which, const char* message) {
  char text[2 * kPgMessageSize];
  std::snprintf(text, sizeof text, "INSERT %s.%s: %s: %s%s", a->schema, a->table, which,
                pg_link_ok(a->link) ? "" : "connection lost: ", message);
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 24;
  d.subcode = 1011;
  d.operation = text;
  const u16 status = a->methods->error(a, &d);
  return status ? status : 1;
}

u16 after_move(PgArea* a) {
  run_hook(a, HOOK_POSITIONED);
  return a->relations ? a->methods->syncChildren(a) : 0;
}

}  // namespace

u16 sync_sequence(PgArea* a) {
  PgText sql{};
  text_add(&sql,
           "SELECT setval(s, m) FROM (SELECT pg_get_serial_sequence($1, 'xbr$recno') AS s, "
           "(SELECT max(\"xbr$recno\") FROM ");
  text_add(&sql, a->qualified);
  text_add(&sql, ") AS m) x WHERE m IS NOT NULL AND m > coalesce(pg_sequence_last_value(s::regclass), 0)");
  const char* values[] = {a->qualified};
  u16 status = 0;
  PgRows* rows = run(a, "sync", text_c(&sql), 1, values, nullptr, nullptr, "SETVAL", 24, &status);
  text_free(&sql);
  pg_clear(rows);
  return status;
}

namespace {

// Bytes of rows gathered before the COPY begins, handed to the link at a
// time, and in one COPY.
inline constexpr u32 kCopyStart = 1u << 20;
inline constexpr u32 kCopyStep = 1u << 16;
inline constexpr u32 kCopyBatch = 8u << 20;
// Milliseconds a COPY may stay open, at most: a program that appends slowly
// must not have the server's statement timeout end it.
inline constexpr i64 kCopyOpenMs = 5000;

i64 monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<i64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The batch's rows not yet handed to the link, the COPY begun first if it
// is not running: false with the message when the link failed or the
// server refused the COPY.
bool copy_rows(PgArea* a, char* message) {
  if (!a->copyOpen) {
    if (!pg_copy_begin(a->link, text_c(&a->copySql), message)) return false;
    a->copyOpen = 1;
    // Ended well inside the statement timeout (half of it, at most kCopyOpenMs).
    const i64 half = static_cast<i64>(pg_statement_seconds(a->link)) * 500;
    a->copyUntil = monotonic_ms() + (half < kCopyOpenMs ? half : kCopyOpenMs);
  }
  const u32 n = a->copyRows.length - a->copySent;
  if (n && !pg_copy_send(a->link, a->copyRows.data + a->copySent, n, message)) return false;
  a->copySent = a->copyRows.length;
  return true;
}

// The batch's rows again, each as a COPY of its own: the index of the
// first the server refuses (its message in message), UINT32_MAX when it
// took every one; *confirmed counts the rows it answered before the link
// failed.
u32 copy_one_by_one(PgArea* a, u32* confirmed, char* message) {
  u32 failed = UINT32_MAX;
  *confirmed = 0;
  const char* row = a->copyRows.data;
  const char* end = row + a->copyRows.length;
  char why[kPgMessageSize];
  for (u32 i = 0; row < end && pg_link_ok(a->link); ++i) {
    const char* next = static_cast<const char*>(std::memchr(row, '\n', static_cast<size_t>(end - row))) + 1;
    const bool ok = pg_copy_begin(a->link, text_c(&a->copySql), why) &&
                    pg_copy_send(a->link, row, static_cast<u32>(next - row), why) && pg_copy_end(a->link, why);
    if (!pg_link_ok(a->link)) break;
    ++*confirmed;
    if (!ok && failed == UINT32_MAX) {
      failed = i;
      std::memcpy(message, why, kPgMessageSize);
    }
    row = next;
  }
  return failed;
}

}  // namespace

u16 flush_appends(PgArea* a) {
  if (!a->copying) return 0;
  // Settled before anything is raised: an error handler that comes back
  // to this area finds no batch.
  a->copying = 0;
  char message[kPgMessageSize];
  bool ok = copy_rows(a, message);
  a->copyOpen = 0;
  if (ok) ok = pg_copy_end(a->link, message);
  const u32 first = a->copyFirst, last = a->copyFirst + a->copyCount - 1;
  u32 confirmed = 0, failed = UINT32_MAX;
  if (!ok && pg_link_ok(a->link)) {
    failed = copy_one_by_one(a, &confirmed, message);
    ok = failed == UINT32_MAX && confirmed == a->copyCount;
  }
  a->copyRows.length = 0;
  a->copySent = 0;
  if (ok) return 0;
  // The first record refused, and the records the server never answered
  // (all of them when the link failed before the rows went again).
  char which[128];
  int at = 0;
  if (failed != UINT32_MAX) at = std::snprintf(which, sizeof which, "record %u not written", first + failed);
  if (failed == UINT32_MAX || confirmed < a->copyCount) {
    const char* also = at ? ", " : "";
    if (first + confirmed == last)
      std::snprintf(which + at, sizeof which - at, "%srecord %u not confirmed", also, last);
    else
      std::snprintf(which + at, sizeof which - at, "%srecords %u to %u not confirmed", also, first + confirmed, last);
  }
  return appends_failed(a, which, message);
}

void drop_appends(PgArea* a) {
  a->copying = a->copyOpen = 0;
  a->copySent = 0;
  text_free(&a->copyRows);
  text_free(&a->copySql);
}

void settle_ahead(PgArea* a) {
  if (!a->ahead) return;
  a->ahead = 0;
  pg_clear(pg_take(a->link));
}

u16 refetch(PgArea* a) {
  drop_window(a);
  if (!a->positioned) return 0;
  a->travel = 0;
  return fetch(a, a->recNo);
}

u16 land(PgArea* a, PgRows* rows, int i) {
  a->pendingRel = nullptr;
  a->found = 0;
  if (!rows || i < 0) {
    if (a->shared) {
      u16 status = 0;
      a->recCount = last_record(a, &status);
      if (status) return status;
    }
    to_phantom(a);
  } else {
    take_row(a, rows, i);
    a->positioned = 1;
    a->eof = a->bof = 0;
    // The key as the server holds it, which navigation continues from.
    if (row_key(rows, i, a->curKey, &a->curKeyLen)) {
      a->curKeyRec = a->recNo;
      a->curKeyIn = 1;
    } else {
      a->curKeyRec = 0;
    }
  }
  return after_move(a);
}

u16 pg_go_to(WorkArea* wa, u32 record) {
  PgArea* a = pga(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  a->pendingRel = nullptr;
  if (a->shared && (record > a->recCount || record == 0)) {
    u16 status = 0;
    a->recCount = last_record(a, &status);
    if (status) return status;
  }
  a->found = 0;
  if (record == 0 || record > a->recCount) {
    to_phantom(a);
  } else if (u16 status = fetch(a, record)) {
    return status;
  }
  return after_move(a);
}

u16 pg_go_top(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (a->order) return ordered_end(a, true);
  wa->top = 1;
  wa->bottom = 0;
  a->travel = 1;
  u16 status = wa->methods->goTo(wa, 1);
  a->travel = 0;
  return status ? status : wa->methods->skipFilter(wa, 1);
}

u16 pg_go_bottom(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (a->order) return ordered_end(a, false);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (a->shared) {
    u16 status = 0;
    a->recCount = last_record(a, &status);
    if (status) return status;
  }
  wa->top = 0;
  wa->bottom = 1;
  a->travel = -1;
  u16 status = wa->methods->goTo(wa, a->recCount);
  a->travel = 0;
  return status ? status : wa->methods->skipFilter(wa, -1);
}

u16 pg_skip_raw(WorkArea* wa, i32 count) {
  PgArea* a = pga(wa);
  if (a->order && count != 0) return ordered_skip(a, count);
  if (count == 0) {
    // The current record read again, from the server.
    drop_window(a);
    if (a->order) {
      a->curKeyRec = 0;
    }
    const u32 bof = a->bof, eof = a->eof;
    const u16 status = wa->methods->goTo(wa, a->positioned ? a->recNo : 0);
    a->bof = bof;
    a->eof = eof;
    return status;
  }
  a->travel = count > 0 ? 1 : -1;
  const i64 target = static_cast<i64>(a->recNo) + count;
  const u16 status = wa->methods->goTo(wa, target < 1 || target > 0xFFFFFFFFll ? 0 : static_cast<u32>(target));
  a->travel = 0;
  return status;
}

u16 pg_rec_count(WorkArea* wa, u32* out) {
  PgArea* a = pga(wa);
  if (a->shared) {
    u16 status = 0;
    a->recCount = last_record(a, &status);
    if (status) return status;
  }
  *out = a->recCount;
  return 0;
}

u16 pg_append(WorkArea* wa, u16 releaseLocks) {
  PgArea* a = pga(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (a->readOnly) return pg_error(a, 39, 1025);
  a->pendingRel = nullptr;
  drop_window(a);
  u32 n = 0;
  if (a->shared) {
    if (a->lockCount && releaseLocks) pg_release_locks(a);
    for (;;) {
      bool granted = false;
      if (u16 status = lock_new_record(a, &n, &granted)) return status;
      if (granted) break;
      const u16 status = pg_error(a, 40, 1024, EF_CANRETRY | EF_CANDEFAULT);
      if (status != 1) return status ? status : 1;
    }
  } else {
    n = a->recCount + 1;
  }
  if (n > a->recCount) a->recCount = n;
  blank_record(a);
  a->recNo = n;
  a->hot = 1;
  a->appended = 1;
  a->positioned = 1;
  a->eof = a->bof = a->found = 0;
  a->curKeyRec = 0;
  a->headerStale = 1;
  run_hook(a, HOOK_APPENDED);
  return 0;
}

u16 pg_go_hot(WorkArea* wa) { return pgsql_super.goHot(wa); }

namespace {

// The record written (or on its way): cold, with the hooks of a write.
u16 finish_write(PgArea* a) {
  drop_window(a);
  const bool appended = a->appended != 0;
  a->hot = 0;
  a->appended = 0;
  a->curKeyRec = 0;
  run_hook(a, HOOK_WRITTEN);
  if (!appended && !a->isDeleted) run_hook(a, HOOK_CHANGED);
  return 0;
}

// Adds the record of an exclusive table (its parameters as the INSERT
// insert_sql takes them) to the batch of appends, starting a batch, or a
// new one when the orders open differ from the batch's; the COPY begins
// or ends when the batch has grown enough.
u16 gather_append(PgArea* a, const char* name, const char* insert_sql, const char* const* values,
                  const int* lengths, u16 fields, u16 keys) {
  // A failure of the batch before is raised once this record is in the
  // new one, which then reports it if it fails too.
  const u16 before = a->copying && std::strcmp(a->copyName, name) != 0 ? flush_appends(a) : 0;
  if (!a->copying) {
    settle_ahead(a);
    a->copying = 1;
    a->copyFirst = a->recNo;
    a->copyCount = 0;
    a->copySent = 0;
    a->copyRows.length = 0;
    std::snprintf(a->copyName, sizeof a->copyName, "%s", name);
    // The INSERT's column list, made a COPY.
    const char* columns = std::strchr(insert_sql, '(');
    const char* values_at = std::strstr(insert_sql, ") VALUES");
    a->copySql.length = 0;
    text_add(&a->copySql, "COPY ");
    text_add(&a->copySql, a->qualified);
    text_add(&a->copySql, " ");
    text_add_n(&a->copySql, columns, static_cast<u32>(values_at + 1 - columns));
    text_add(&a->copySql, " FROM STDIN");
  }
  PgText* row = &a->copyRows;
  text_add(row, values[0]);
  text_add(row, a->isDeleted ? "\tt" : "\tf");
  for (u16 k = 0; k < fields; ++k) {
    const char* v = values[2 + k];
    text_add(row, "\t");
    if (v) text_add_copy(row, v, static_cast<u32>(std::strlen(v)));
    else text_add(row, "\\N");
  }
  for (u16 k = 0; k < keys; ++k) {
    const char* v = values[2 + fields + k];
    text_add(row, v ? "\t\\\\x" : "\t\\N");
    if (v) text_add_hex(row, reinterpret_cast<const u8*>(v), static_cast<u32>(lengths[2 + fields + k]));
  }
  text_add(row, "\n");
  ++a->copyCount;
  if (before) return before;
  const u32 gathered = row->length;
  if (!a->copyOpen && gathered < kCopyStart) return 0;
  if (gathered >= kCopyBatch || (a->copyOpen && monotonic_ms() >= a->copyUntil)) return flush_appends(a);
  if (gathered - a->copySent < kCopyStep) return 0;
  char message[kPgMessageSize];
  return copy_rows(a, message) ? 0 : flush_appends(a);
}

}  // namespace

u16 pg_go_cold(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (!a->hot) return 0;
  const u16 fields = a->fieldCount;
  const u16 keys = a->orderCount;
  const int count = 2 + fields + keys;
  const char** values = static_cast<const char**>(mem_alloc_zero(count * sizeof(char*)));
  int* lengths = static_cast<int*>(mem_alloc_zero(count * sizeof(int)));
  int* binary = static_cast<int*>(mem_alloc_zero(count * sizeof(int)));
  char** store = static_cast<char**>(mem_alloc_zero((fields + 1) * sizeof(char*)));
  u8** key_store = static_cast<u8**>(mem_alloc_zero((keys + 1) * sizeof(u8*)));
  bool queued = false;  // the record went into the batch of appends
  // Every new key is made first: a key that cannot be made changes nothing.
  u16 status = key_params(a, values + 2 + fields, lengths + 2 + fields, key_store);
  if (status == 0) {
    char number[12];
    std::snprintf(number, sizeof number, "%u", a->recNo);
    values[0] = number;
    values[1] = a->isDeleted ? "t" : "f";
    field_params(a, values + 2, lengths + 2, store);
    for (u16 k = 0; k < keys; ++k) binary[2 + fields + k] = 1;
    PgText sql{};
    const bool insert = a->appended && !a->shared;
    bool unique = false;
    for (u16 k = 1; k <= keys; ++k) unique = unique || a->orders[k]->unique;
    if (insert) {
      text_add(&sql, "INSERT INTO ");
      text_add(&sql, a->qualified);
      text_add(&sql, " (\"xbr$recno\", \"xbr$deleted\"");
      if (a->columns && a->columns[0]) {
        text_add(&sql, ", ");
        text_add(&sql, a->columns);
      }
      for (u16 k = 1; k <= keys; ++k) {
        text_add(&sql, ", ");
        text_add_ident(&sql, a->orders[k]->column);
      }
      text_add(&sql, ") VALUES ($1, $2");
      for (int p = 3; p <= count; ++p) {
        text_add(&sql, ", $");
        text_add_u32(&sql, static_cast<u32>(p));
      }
      text_add(&sql, ")");
    } else {
      text_add(&sql, "UPDATE ");
      text_add(&sql, a->qualified);
      text_add(&sql, " SET \"xbr$deleted\" = $2");
      for (u16 k = 0; k < fields; ++k) {
        text_add(&sql, ", ");
        text_add_ident(&sql, a->columnNames[k]);
        text_add(&sql, " = $");
        text_add_u32(&sql, 3u + k);
      }
      for (u16 k = 1; k <= keys; ++k) {
        text_add(&sql, ", ");
        text_add_ident(&sql, a->orders[k]->column);
        text_add(&sql, " = $");
        text_add_u32(&sql, 2u + fields + k);
      }
      text_add(&sql, " WHERE \"xbr$recno\" = $1");
    }
    // Statements are prepared per list of open orders, named by a hash of it.
    u32 h = 2166136261u;
    for (u16 k = 1; k <= keys; ++k) {
      for (const char* p = a->orders[k]->bag; *p; ++p) h = (h ^ static_cast<u8>(*p)) * 16777619u;
      h = (h ^ static_cast<u8>('/')) * 16777619u;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%s_%u_%08x", insert ? "insert" : "update", keys, h);
    PgRows* rows = nullptr;
    if (insert && !unique) {
      // Nobody else appends: the record becomes a row of the batch.
      queued = true;
      status = gather_append(a, name, text_c(&sql), values, lengths, fields, keys);
    } else {
      rows = run(a, name, text_c(&sql), count, values, lengths, binary, insert ? "INSERT" : "UPDATE", 24, &status);
    }
    text_free(&sql);
    if (rows && !insert && pg_affected(rows) == 0) {
      // The row is not there (a gap): it is made.
      pg_clear(rows);
      PgText again{};
      text_add(&again, "INSERT INTO ");
      text_add(&again, a->qualified);
      text_add(&again, " (\"xbr$recno\") VALUES ($1) ON CONFLICT DO NOTHING");
      rows = run(a, nullptr, text_c(&again), 1, values, nullptr, nullptr, "INSERT", 24, &status);
      text_free(&again);
      pg_clear(rows);
      rows = nullptr;
      if (status == 0) {
        a->hot = 1;
        a->appended = 0;
        // Written again now that the row exists.
        for (u16 k = 0; k < fields; ++k) mem_free(store[k]);
        for (u16 k = 0; k < keys; ++k) mem_free(key_store[k]);
        mem_free(values), mem_free(lengths), mem_free(binary), mem_free(store), mem_free(key_store);
        return pg_go_cold(wa);
      }
    }
    pg_clear(rows);
    for (u16 k = 0; k < fields; ++k) mem_free(store[k]);
  }
  for (u16 k = 0; k < keys; ++k) mem_free(key_store[k]);
  mem_free(values);
  mem_free(lengths);
  mem_free(binary);
  mem_free(store);
  mem_free(key_store);
  if (queued) {
    // In the batch whatever became of it: a failure was reported for it.
    const u16 written = finish_write(a);
    return status ? status : written;
  }
  if (status) return status;  // the record stays hot
  return finish_write(a);
}

u16 pg_get_value(WorkArea* wa, u16 index, Item* value) {
  PgArea* a = pga(wa);
  if (index < a->fieldCount && a->fields[index].type == T_MEMO && !a->closing && a->memoText) {
    if (u16 status = pending_relation(a)) return status;
    const u32 n = value->length() < a->memoLength[index] ? value->length() : a->memoLength[index];
    if (n) std::memcpy(const_cast<char*>(string_text(*value)), a->memoText[index], n);
    if (n < value->length()) value->set_length(n);
    return 0;
  }
  return pgsql_super.getValue(wa, index, value);
}

u16 pg_put_value(WorkArea* wa, u16 index, Item* value) {
  PgArea* a = pga(wa);
  const bool text = value->type == T_STRING || value->type == T_MEMO;
  if (index < a->fieldCount && a->fields[index].type == T_MEMO && text && !a->closing && a->memoText) {
    if (u16 status = pending_relation(a)) return status;
    if (!a->positioned) return 0;
    if (!a->hot)
      if (u16 status = wa->methods->goHot(wa)) return status;
    mem_free(a->memoText[index]);
    const u32 n = value->length();
    a->memoText[index] = n ? mem_strndup(string_text(*value), n) : nullptr;
    a->memoLength[index] = n;
    return 0;
  }
  return pgsql_super.putValue(wa, index, value);
}

u16 pg_get_var_len(WorkArea* wa, u16 index, u32* out) {
  PgArea* a = pga(wa);
  *out = 0;
  if (u16 status = pending_relation(a)) return status;
  if (a->closing || index >= a->fieldCount) return pg_error(a, 33, 1020);
  if (a->fields[index].type == T_MEMO && a->memoLength) *out = a->memoLength[index];
  return 0;
}

u16 pg_flush(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (u16 status = flush_appends(a)) return status;
  // Every write is committed now; an exclusive user also brings the
  // sequence up to its appends.
  if (!a->shared && a->headerStale && a->link) {
    if (u16 status = sync_sequence(a)) return status;
    a->headerStale = 0;
  }
  return 0;
}

}  // namespace xbr
