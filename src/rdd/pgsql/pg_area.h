// The "PGSQL" driver's workarea: a table kept on a PostgreSQL server that
// behaves as a DBF table does, with orders that behave as NTX indexes do
// (docs/sql-driver.md has the mapping).
//
// A PgArea is a DbfArea whose record buffer holds the current record in
// DBF layout (deletion mark, then each field as DBF text), so the DBF
// driver's field reads and writes serve unchanged; only the storage
// differs.  The buffer is always loaded: every positioning fetches its row
// at once.  Memo texts live beside the buffer, one per memo field.
//
// Rows are fetched a window at a time in the direction of travel, and
// every write of a record is one statement, hence one transaction.  The
// operations are spread over the files of this folder by what they do:
//   pg_client.cpp    the libpq calls
//   pg_sql.cpp       statement text and the names quoted into it
//   pg_settings.cpp  the connection setting
//   pg_errors.cpp    the driver's errors
//   pg_functions.cpp PGSQLCONNECT
//   pg_rows.cpp      rows to and from the record buffer, the window
//   pg_records.cpp   positioning, append, writing records
//   pg_locks.cpp     advisory locks for records, the file and the open mode
//   pg_table.cpp     open, create, close, pack, zap, info
//   pg_orders.cpp    orders: create, open, choose, describe, key upkeep
//   pg_navigate.cpp  top, bottom, skip, seek and scopes in key order
//   pg_relations.cpp positioning as the child of a relation
//   pg_driver.cpp    the MethodTable
#pragma once

#include "core/types.h"
#include "rdd/dbf/dbf_area.h"
#include "rdd/ntx/ntx_format.h"
#include "rdd/pgsql/pg_client.h"

namespace xbr {

inline constexpr u32 kPgNameMax = 48;     // table and schema names
inline constexpr u32 kPgOrderNameMax = 10;
static_assert(kPgOrderNameMax == kNtxTagMax, "order names are read as NTX tags are");
inline constexpr u16 kPgMaxOrders = 15;
// Rows fetched ahead: a shared table's rows may change under them, so it
// reads fewer at a time than an exclusive table, whose rows are its own.
inline constexpr u32 kPgSharedWindow = 32;
inline constexpr u32 kPgExclusiveWindow = 2048;
inline constexpr u32 kPgQualifiedMax = 2 * kPgNameMax + 8;

// Columns of every fetched row: record number, deletion mark, the key of
// the order that fetched it (NULL in record order), then the fields.
inline constexpr int kColRecno = 0;
inline constexpr int kColDeleted = 1;
inline constexpr int kColKey = 2;
inline constexpr int kColFirstField = 3;

// A growing statement text (tracked memory).
struct PgText {
  char* data;
  u32 length;
  u32 capacity;
};
void text_add(PgText* t, const char* s);
void text_add_n(PgText* t, const char* s, u32 n);
void text_add_u32(PgText* t, u32 v);
// A name already checked by pg_valid_name, in double quotes.
void text_add_ident(PgText* t, const char* name);
// A value as COPY's text form writes it: backslash, tab, newline and
// carriage return escaped.
void text_add_copy(PgText* t, const char* s, u32 n);
// Bytes as two hexadecimal digits each (a bytea after "\\x").
void text_add_hex(PgText* t, const u8* bytes, u32 n);
void text_free(PgText* t);
const char* text_c(PgText* t);  // zero-terminated, never null

// Names the driver accepts for tables, schemas and orders: a letter or
// "_", then letters, digits and "_", at most max characters.
bool pg_valid_name(const char* name, u32 max);

// The connection setting: XBR_PGSQL at start, PGSQLCONNECT at run time;
// the schema likewise (XBR_PGSQL_SCHEMA, default "public").
const char* pg_conninfo();
const char* pg_schema();
void pg_set_connection(const char* conninfo, const char* schema);

struct PgOrder {
  char bag[kPgOrderNameMax + 1];   // order (bag) name, lower case
  char tag[kPgOrderNameMax + 1];   // order name as shown, upper case
  char column[32];                 // the key column: xbr$k_<bag>
  char keyText[kNtxTextMax + 1];
  char forText[kNtxTextMax + 1];
  Item* keyBlock;                  // pool Items
  Item* forBlock;                  // null without a FOR condition
  u16 keySize;
  u16 keyDec;
  u8 kind;                         // KeyKind of ntx_area.h
  u8 unique;
  u8 descending;
  // Scopes: the values as given (pool Items, or null), and as stored keys:
  // the top scope is the first key not below topKey, the bottom scope
  // ends before pastKey (the first key past the bottom value's prefix;
  // pastLen 0 with a bottom scope: nothing is past it).
  Item* topScope;
  Item* bottomScope;
  u8 topKey[kNtxMaxKey];
  u8 pastKey[kNtxMaxKey];
  u16 topLen;
  u16 pastLen;
};

struct PgArea : DbfArea {
  PgLink* link;
  char schema[kPgNameMax + 1];
  char table[kPgNameMax + 1];
  char qualified[kPgQualifiedMax];  // "schema"."table"
  i32 lockKey;                      // advisory lock key of the table
  u32 openMode;                     // 0 none, 1 shared, 2 exclusive lock held
  char** memoText;                  // per field; memo fields only
  u32* memoLength;
  char* columns;                    // the field columns, quoted, for INSERT
  // The same for SELECT: a column of a type whose binary form the driver
  // does not read (a table made by another program) cast to text.
  char* selectColumns;
  char** columnNames;               // each field's column, as the server has it
  PgRows* window;                   // rows fetched ahead, or null
  int windowPos;                    // row of the current record in it
  u16 windowOrder;                  // the order that fetched it, 0 = record order
  i8 windowDir;                     // +1 ascending, -1 descending
  i8 travel;                        // direction of the move under way, 0 = none
  u16 order;                        // controlling order, 0 = record numbers
  u16 orderCount;
  PgOrder* orders[kPgMaxOrders + 1];
  u8 curKey[kNtxMaxKey];            // stored key of the current record
  u32 curKeyRec;                    // record it belongs to, 0 = not known
  u16 curKeyLen;
  u8 curKeyIn;                      // the record holds a key in the order
  // Appends of an exclusive table gathered as the rows of one COPY
  // (pg_records.cpp): records copyFirst to copyFirst + copyCount - 1, in
  // copyRows until the server has confirmed them, the first copySent bytes
  // handed to the link; copyOpen while the COPY copySql runs on the link.
  // copyName names the list of orders whose keys the rows carry.
  u8 copying;
  u8 copyOpen;
  u32 copyFirst;
  u32 copyCount;
  u32 copySent;
  i64 copyUntil;  // monotonic milliseconds: the open COPY is ended then
  char copyName[40];
  PgText copyRows;
  PgText copySql;
  // The next window of a forward move in record order of an exclusive
  // table, asked for before it is needed: it starts at record aheadFrom.
  u8 ahead;
  u32 aheadFrom;
};

inline PgArea* pga(WorkArea* wa) { return static_cast<PgArea*>(wa); }
inline u32 window_rows(const PgArea* a) { return a->shared ? kPgSharedWindow : kPgExclusiveWindow; }
inline PgOrder* current_order(PgArea* a) { return a->order ? a->orders[a->order] : nullptr; }

extern MethodTable pgsql_super;

// Errors, subsystem "PGSQL".  server_error names the operation and the
// table, with the server's message; a lost link is said so.
u16 pg_error(PgArea* a, u16 gencode, u16 subcode, u16 flags = 0, u16 oscode = 0);
u16 server_error(PgArea* a, const char* operation, PgRows* rows, u16 gencode, u16 subcode);
u16 connect_error(PgArea* a, const char* message);

// pg_rows.cpp
// One statement with text parameters; rows answered (owned by the caller)
// or null after the error was raised (*status set).
// results 1: the answer in binary form (windows in record order).
PgRows* run(PgArea* a, const char* name, const char* sql, int count, const char* const* values, const int* lengths,
            const int* binary, const char* operation, u16 gencode, u16* status, int results = 0);
// The form record-order windows are fetched in: 1 binary, the usual; 0
// text, for tests that compare the two.
extern int pg_window_results;
void drop_window(PgArea* a);
// Bulk work on (statements may take up to an hour) or off again.
u16 set_bulk(PgArea* a, bool on);
// "SELECT <the row columns> FROM <table>" for record order (o null) or o.
void add_select(PgArea* a, PgText* t, const PgOrder* o);
// The buffer and memo texts from row i of rows; the record number too.
void take_row(PgArea* a, PgRows* rows, int i);
void blank_record(PgArea* a);   // the phantom record's buffer
// The parameter texts of the buffer's field values, for INSERT and UPDATE:
// values[k] for field k (null = NULL), texts in store (freed by the caller).
void field_params(PgArea* a, const char** values, int* lengths, char** store);
void free_memos(PgArea* a);
// The stored key of row i (the key column), into out; false when NULL.
bool row_key(const PgRows* rows, int i, u8* out, u16* length);
u32 last_record(PgArea* a, u16* status);  // the highest record number

// The record number in the first column of row i (digits as the server
// writes a bigint, or its eight bytes in binary form; record numbers fit
// in 32 bits).
inline u32 row_recno(const PgRows* rows, int i) {
  u32 n = 0;
  if (pg_binary(rows, kColRecno)) {
    const u8* p = reinterpret_cast<const u8*>(pg_value(rows, i, kColRecno));
    if (pg_length(rows, i, kColRecno) == 8) n = static_cast<u32>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
    return n;
  }
  for (const char* p = pg_value(rows, i, kColRecno); *p >= '0' && *p <= '9'; ++p)
    n = n * 10 + static_cast<u32>(*p - '0');
  return n;
}

// pg_records.cpp
u16 pg_go_to(WorkArea* wa, u32 record);
u16 pg_go_bottom(WorkArea* wa);
u16 pg_go_top(WorkArea* wa);
u16 pg_skip_raw(WorkArea* wa, i32 count);
u16 pg_rec_count(WorkArea* wa, u32* out);
u16 pg_append(WorkArea* wa, u16 releaseLocks);
u16 pg_go_cold(WorkArea* wa);
u16 pg_go_hot(WorkArea* wa);
u16 pg_get_value(WorkArea* wa, u16 index, Item* value);
u16 pg_put_value(WorkArea* wa, u16 index, Item* value);
u16 pg_get_var_len(WorkArea* wa, u16 index, u32* out);
u16 pg_flush(WorkArea* wa);
// Positions on row i of rows fetched just now, or on the phantom record
// (rows null); runs the move's hook.
u16 land(PgArea* a, PgRows* rows, int i);
// The appends on their way confirmed by the server: every statement of
// the area comes after this.  A failure is raised naming the records it
// cost; the rows are let go either way.
u16 flush_appends(PgArea* a);
// The window asked for ahead of time let go: the link is free again.
void settle_ahead(PgArea* a);
// The appends on their way dropped unsent (the link is being ended).
void drop_appends(PgArea* a);
// The current record read again from the server, no hooks.
u16 refetch(PgArea* a);
// The table's sequence of record numbers brought up to its highest record
// (behind it only after an exclusive user ended without closing).
u16 sync_sequence(PgArea* a);

// pg_locks.cpp
u16 pg_lock(WorkArea* wa, LockInfo* info);
u16 pg_unlock(WorkArea* wa, u32 record);
// The open-mode lock: shared or exclusive use of the table; false when
// another process holds the other kind.
u16 take_open_lock(PgArea* a, bool exclusive, bool* granted);
void pg_release_locks(PgArea* a);  // record locks, in reverse order
// The new row of a shared append with its record's lock, in one
// statement; *n its record number, listed when granted (false: another
// process holds the file lock).
u16 lock_new_record(PgArea* a, u32* n, bool* granted);

// pg_table.cpp
u16 pg_new_area(WorkArea* wa);
u16 pg_struct_size(WorkArea* wa, u16* out);
u16 pg_sys_name(WorkArea* wa, char* buffer);
u16 pg_open(WorkArea* wa, OpenInfo* info);
u16 pg_create(WorkArea* wa, OpenInfo* info);
u16 pg_close(WorkArea* wa);
u16 pg_release(WorkArea* wa);
u16 pg_pack(WorkArea* wa);
u16 pg_zap(WorkArea* wa);
u16 pg_info(WorkArea* wa, u16 what, Item* out);
// The table's name on the server from a file name: the name part, lower case.
bool table_name_of(const char* file, char* out);
// The link of an area, connecting when it has none.
u16 ensure_link(PgArea* a);
// "CREATE TABLE IF NOT EXISTS" of the schema's table of orders.
void add_orders_table(PgArea* a, PgText* sql);

// pg_orders.cpp
u16 pg_order_list_add(WorkArea* wa, OrderInfo* info);
u16 pg_order_list_clear(WorkArea* wa);
u16 pg_order_list_focus(WorkArea* wa, OrderInfo* info);
u16 pg_order_list_rebuild(WorkArea* wa);
u16 pg_order_condition(WorkArea* wa, void* unused);
u16 pg_order_create(WorkArea* wa, OrderCreateInfo* info);
u16 pg_order_info(WorkArea* wa, u16 what, OrderInfo* info);
// The stored key of the current record in order o: NTX key bytes through
// the collation weights (inverted for a descending order), so the
// server's byte order is the key order.  *in false when the record has no
// key there (its FOR condition is false).
u16 stored_key(PgArea* a, PgOrder* o, u8* out, bool* in);
void weigh_key(const PgOrder* o, const u8* key, u32 n, u8* out);
// Key parameters of every open order for the record being written:
// texts in store; values null where the record has no key.
u16 key_params(PgArea* a, const char** values, int* lengths, u8** store);
void free_orders(PgArea* a);

// pg_relations.cpp
u16 pg_force_rel(WorkArea* wa);

// pg_navigate.cpp
u16 pg_seek(WorkArea* wa, u16 soft, Item* key, u16 last);
u16 ordered_end(PgArea* a, bool top);
u16 ordered_skip(PgArea* a, i32 count);
// Sets or clears a scope of order o (which 0 top, 1 bottom; null clears).
u16 set_scope(PgArea* a, PgOrder* o, u16 which, const Item* value);
// The keys of order o within its scopes; the position of the current
// record among them (0: not there); the record of the n-th of them.
u16 scoped_count(PgArea* a, PgOrder* o, u32* out);
u16 scoped_position(PgArea* a, PgOrder* o, u32* out);
u16 go_scoped_position(PgArea* a, PgOrder* o, u32 n);

}  // namespace xbr
