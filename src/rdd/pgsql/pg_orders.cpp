// Orders of a table on the server, kept as NTX indexes are kept: the list
// of open orders, one controlling the record order; creating, opening,
// choosing, rebuilding and describing them; and the key of a record.
//
// An order is a key column "xbr$k_<name>" (bytea) with a server B-tree over
// (key, record number), and a row in the schema's "xbr$orders" table with
// its expressions and flags, through which any process opens it.  The key
// column holds the NTX key bytes of the record (ntx_key_from_item) passed
// through the collation weights, inverted for a descending order, so that
// the server's byte order is the collation order of the keys and the
// record number breaks ties: the order of an NTX index.  A record the FOR
// condition leaves out, or a second record with a key a unique order
// holds already, has NULL there and is not in the order.
//
// As with index files, only the open orders of an area are kept in step
// with its changes; a rebuild brings an order up to date.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/national.h"
#include "errors/raise.h"
#include "rdd/ntx/ntx_area.h"
#include "rdd/pgsql/pg_area.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

constexpr u16 kNoFileName = 1006;

bool is_string(const Item* it) { return it && (it->type & MASK_STRING); }

// Compiles text into a pool item the caller owns, which free_order later releases. Null always
// comes with a nonzero status, since a compile that succeeds but leaves something other than a
// code block counts as failure 1. Text longer than kNtxTextMax is cut.
Item* compile_text(PgArea* a, const char* text, u16* status) {
  char copy[kNtxTextMax + 1];
  std::strncpy(copy, text, kNtxTextMax);
  // strncpy writes no terminator when the text fills the buffer.
  copy[kNtxTextMax] = 0;
  *status = a->methods->compile(a, copy);
  if (*status != 0 || a->result->type != T_BLOCK) {
    if (*status == 0) *status = 1;
    return nullptr;
  }
  return pool_alloc(a->result);
}

// Gives back the client's side of an order only; its column and its row on the server stay. Blocks
// and scopes that were never set are null, because orders are allocated zeroed.
void free_order(PgOrder* o) {
  if (!o) return;
  for (Item* it : {o->keyBlock, o->forBlock, o->topScope, o->bottomScope})
    if (it) pool_release(it);
  mem_free(o);
}

// Derives the names from the bag: "byname" gives the tag "BYNAME" and the column "xbr$k_byname".
// Callers may replace the tag afterwards, but the column keeps following the bag.
void name_order(PgOrder* o, const char* bag) {
  std::snprintf(o->bag, sizeof o->bag, "%s", bag);
  const u32 n = static_cast<u32>(std::strlen(o->bag));
  UpperCopy(reinterpret_cast<u8*>(o->tag), reinterpret_cast<const u8*>(o->bag), n);
  o->tag[n] = 0;
  std::snprintf(o->column, sizeof o->column, "xbr$k_%s", o->bag);
}

u16 build_error(PgArea* a, const char* operation, const char* message);

// Runs SQL that takes no parameters and returns no rows; callers join several statements with
// semicolons. The window asked for ahead and the gathered appends are settled first, because the
// link must be free and the statement must see the appended rows.
u16 plain(PgArea* a, const char* sql, const char* operation) {
  settle_ahead(a);
  if (u16 status = flush_appends(a)) return status;
  char message[kPgMessageSize];
  if (pg_run_plain(a->link, sql, message)) return 0;
  return build_error(a, operation, message);
}

// Raises the failure of a step of building an order, with the server's message.
u16 build_error(PgArea* a, const char* operation, const char* message) {
  char text[kPgMessageSize + 160];
  std::snprintf(text, sizeof text, "%s %s.%s: %s", operation, a->schema, a->table, message);
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 20;
  d.subcode = kNoFileName;
  d.operation = text;
  const u16 status = a->methods->error(a, &d);
  // An error handler may return 0, yet the build cannot go on, so the caller still gets a nonzero
  // status.
  return status ? status : 1;
}

// Keys copied so far to the server's table of keys: false with the
// message when the COPY failed.
bool copy_keys(PgArea* a, PgText* batch, char* message) {
  // Walking the records forward can leave a window asked for ahead on the link, and its result
  // must be taken before a COPY can begin.
  settle_ahead(a);
  bool copied = pg_copy_begin(a->link, "COPY \"xbr$keys\" FROM STDIN", message);
  // Sent in pieces of 64 KB: a batch of 1,048,600 bytes goes as 16 full pieces and one of 24
  // bytes.
  for (u32 at = 0; copied && at < batch->length; at += 65536) {
    const u32 n = batch->length - at < 65536 ? batch->length - at : 65536;
    copied = pg_copy_send(a->link, batch->data + at, n, message);
  }
  if (copied) copied = pg_copy_end(a->link, message);
  // Emptied after a failure as well; fill_keys then stops, so no later batch hides the lost rows.
  batch->length = 0;
  return copied;
}

// Every record's key into the order's column: the keys are made here, in
// record order, copied to the server a megabyte at a time, and set in one
// UPDATE.  A unique order keeps the first record of each key.
u16 fill_keys(PgArea* a, PgOrder* o) {
  // Expects the order's column to be NULL in each row beforehand, as make_column or the rebuild
  // leaves it, because the UPDATE touches only the records that get a key. The caller must also
  // have brought recCount up to date.
  WorkArea* wa = a;
  // A temporary table lasts as long as the session, so it may exist from an earlier build;
  // TRUNCATE removes rows that a failed build left in it.
  u16 status = plain(a, "CREATE TEMP TABLE IF NOT EXISTS \"xbr$keys\" (r bigint, k bytea); TRUNCATE \"xbr$keys\"",
                     "INDEX");
  if (status) return status;
  PgText batch{};
  const u32 last = a->recCount;
  u8 key[kNtxMaxKey];
  char message[kPgMessageSize];
  bool copied = true;
  for (u32 n = 1; n <= last && status == 0 && copied; ++n) {
    // Travel 1 makes the move fetch a window of following rows instead of one row per query. It is
    // reset before the status is looked at, so that a failed move does not leave it set for later
    // ones.
    a->travel = 1;
    status = wa->methods->goTo(wa, n);
    a->travel = 0;
    if (status) break;
    bool in = true;
    status = stored_key(a, o, key, &in);
    // A record outside the FOR condition sends no row and so keeps NULL; a failed key ends the
    // loop through its condition.
    if (status || !in) continue;
    text_add_u32(&batch, a->recNo);
    // COPY's text format takes a backslash as an escape, so two are sent for one. Record 42 with
    // key bytes 41 42 goes as 42, a tab and \\x4142, which the server reads as the bytea \x4142.
    text_add(&batch, "\t\\\\x");
    text_add_hex(&batch, key, o->keySize);
    text_add(&batch, "\n");
    if (batch.length >= (1u << 20)) copied = copy_keys(a, &batch, message);
  }
  if (status == 0 && copied && batch.length) copied = copy_keys(a, &batch, message);
  text_free(&batch);
  if (status) return status;
  // A failed COPY only stops the loop; its error is raised here, after the batch is freed.
  if (!copied) return build_error(a, "COPY", message);
  PgText sql{};
  text_add(&sql, "UPDATE ");
  text_add(&sql, a->qualified);
  text_add(&sql, " AS t SET ");
  text_add_ident(&sql, o->column);
  // DISTINCT ON keeps the first row of each key in the ORDER BY, the one with the lowest record
  // number. If records 3 and 7 share a key, 3 gets it and 7 stays NULL, outside the order.
  text_add(&sql, o->unique ? " = x.k FROM (SELECT DISTINCT ON (k) r, k FROM \"xbr$keys\" ORDER BY k, r) AS x"
                           : " = x.k FROM \"xbr$keys\" AS x");
  text_add(&sql, " WHERE t.\"xbr$recno\" = x.r; TRUNCATE \"xbr$keys\"");
  status = plain(a, text_c(&sql), "INDEX");
  text_free(&sql);
  return status;
}

// The order's column made anew, empty (its B-tree comes after its keys).
u16 make_column(PgArea* a, PgOrder* o) {
  // Dropping the column also drops an index the server had over it, and the new column reads as
  // NULL in existing rows, which is the state fill_keys needs.
  PgText sql{};
  text_add(&sql, "ALTER TABLE ");
  text_add(&sql, a->qualified);
  text_add(&sql, " DROP COLUMN IF EXISTS ");
  text_add_ident(&sql, o->column);
  text_add(&sql, ", ADD COLUMN ");
  text_add_ident(&sql, o->column);
  text_add(&sql, " bytea; ");
  // A table another program made may have no table of orders yet.
  add_orders_table(a, &sql);
  const u16 status = plain(a, text_c(&sql), "INDEX");
  text_free(&sql);
  return status;
}

// The B-tree over (key, record number) of the records in the order.
u16 make_btree(PgArea* a, PgOrder* o) {
  PgText sql{};
  char index[kPgNameMax + kPgOrderNameMax + 4];
  std::snprintf(index, sizeof index, "%s$%s", a->table, o->bag);
  text_add(&sql, "DROP INDEX IF EXISTS ");
  text_add_ident(&sql, a->schema);
  text_add(&sql, ".");
  text_add_ident(&sql, index);
  // The server puts an index in its table's schema, so CREATE INDEX takes the bare name, while the
  // DROP above has to name the schema.
  text_add(&sql, "; CREATE INDEX ");
  text_add_ident(&sql, index);
  text_add(&sql, " ON ");
  text_add(&sql, a->qualified);
  text_add(&sql, " (");
  text_add_ident(&sql, o->column);
  text_add(&sql, ", \"xbr$recno\") WHERE ");
  text_add_ident(&sql, o->column);
  text_add(&sql, " IS NOT NULL");
  const u16 status = plain(a, text_c(&sql), "INDEX");
  text_free(&sql);
  return status;
}

// Making an order again under the same table and bag replaces its row instead of failing. The
// expressions travel as parameters, so quotes inside them need no escaping.
u16 record_order(PgArea* a, PgOrder* o) {
  PgText sql{};
  text_add(&sql, "INSERT INTO ");
  text_add_ident(&sql, a->schema);
  text_add(&sql,
           ".\"xbr$orders\" (tbl, bag, tag, key_expr, for_expr, uniq, descend, key_size, key_dec, kind) VALUES "
           "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (tbl, bag) DO UPDATE SET tag = EXCLUDED.tag, "
           "key_expr = EXCLUDED.key_expr, for_expr = EXCLUDED.for_expr, uniq = EXCLUDED.uniq, descend = "
           "EXCLUDED.descend, key_size = EXCLUDED.key_size, key_dec = EXCLUDED.key_dec, kind = EXCLUDED.kind");
  char size[8], dec[8], kind[8];
  std::snprintf(size, sizeof size, "%u", o->keySize);
  std::snprintf(dec, sizeof dec, "%u", o->keyDec);
  std::snprintf(kind, sizeof kind, "%u", o->kind);
  const char* values[] = {a->table,  o->bag, o->tag, o->keyText, o->forText, o->unique ? "t" : "f",
                          o->descending ? "t" : "f", size, dec, kind};
  u16 status = 0;
  PgRows* rows = run(a, nullptr, text_c(&sql), 10, values, nullptr, nullptr, "INDEX", 20, &status);
  text_free(&sql);
  pg_clear(rows);
  return status;
}

// Hands the order over to the area. Orders count from 1, since a->order 0 means record-number
// order: the first one added lands in orders[1] and takes control, a second lands in orders[2] and
// leaves control where it is. The caller has checked kPgMaxOrders.
void add_order(PgArea* a, PgOrder* o) {
  a->orders[++a->orderCount] = o;
  if (a->order == 0) a->order = a->orderCount;
  drop_window(a);
}

}  // namespace

// Turns NTX key bytes into the bytes the column holds. For a descending order, weights 10 and 20
// become 245 and 235, so the greater key sorts first. Bytes to be compared with the column must
// pass through here too.
void weigh_key(const PgOrder* o, const u8* key, u32 n, u8* out) {
  for (u32 i = 0; i < n; ++i) {
    const u8 w = kCollationWeights[key[i]];
    out[i] = o->descending ? static_cast<u8>(255 - w) : w;
  }
}

// Makes the column's bytes for the record now in the buffer; out needs room for keySize bytes.
// When the FOR condition leaves the record out, it returns 0 with *in false and out unwritten.
u16 stored_key(PgArea* a, PgOrder* o, u8* out, bool* in) {
  *in = true;
  // Only a logical false leaves the record out; a result of another type counts as in.
  if (o->forBlock) {
    if (u16 status = a->methods->evalBlock(a, o->forBlock)) return status;
    *in = !(a->result->type == T_LOGICAL && !a->result->v.u);
    if (!*in) return 0;
  }
  if (u16 status = a->methods->evalBlock(a, o->keyBlock)) return status;
  const Item& v = *a->result;
  u8 raw[kNtxMaxKey];
  // The column holds keys of one kind and size, fixed when the order was made, so a value of
  // another kind, or one that cannot be encoded at that size, is an error rather than a key that
  // would sort wrongly.
  if (!key_encodable(v) || key_kind_of(v) != o->kind || !ntx_key_from_item(v, o->keySize, o->keyDec, raw)) {
    const u16 status = pg_error(a, 33, 1020);
    return status ? status : 1;
  }
  weigh_key(o, raw, o->keySize, out);
  return 0;
}

// Fills the key parameters of a record's write, with order k at index k - 1. The buffers in store
// belong to the caller, which frees them after a failure too, so store must start out zeroed.
u16 key_params(PgArea* a, const char** values, int* lengths, u8** store) {
  for (u16 k = 1; k <= a->orderCount; ++k) {
    PgOrder* o = a->orders[k];
    store[k - 1] = static_cast<u8*>(mem_alloc(o->keySize));
    bool in = true;
    if (u16 status = stored_key(a, o, store[k - 1], &in)) return status;
    // A null value becomes SQL NULL, which keeps the record out of this order.
    values[k - 1] = in ? reinterpret_cast<const char*>(store[k - 1]) : nullptr;
    lengths[k - 1] = o->keySize;
    if (in && o->unique) {
      // A key another record holds already stays with that record.
      PgText sql{};
      text_add(&sql, "SELECT 1 FROM ");
      text_add(&sql, a->qualified);
      text_add(&sql, " WHERE ");
      text_add_ident(&sql, o->column);
      // The record's own row is excluded, so writing it back with an unchanged key does not count
      // as a duplicate.
      text_add(&sql, " = $1 AND \"xbr$recno\" <> $2 LIMIT 1");
      char number[12];
      std::snprintf(number, sizeof number, "%u", a->recNo);
      const char* p[] = {values[k - 1], number};
      const int l[] = {o->keySize, 0};
      const int b[] = {1, 0};
      char name[24];
      std::snprintf(name, sizeof name, "unique_%s", o->bag);
      u16 status = 0;
      PgRows* rows = run(a, name, text_c(&sql), 2, p, l, b, "SELECT", 23, &status);
      text_free(&sql);
      if (!rows) return status;
      // A duplicate is no error: the record is still written, only without a key in this order.
      if (pg_row_count(rows) > 0) values[k - 1] = nullptr;
      pg_clear(rows);
    }
  }
  return 0;
}

// Closes the orders in memory and returns to record-number order. curKeyRec is reset because the
// current key belonged to an order that is gone.
void free_orders(PgArea* a) {
  for (u16 i = 1; i <= a->orderCount; ++i) free_order(a->orders[i]);
  std::memset(a->orders, 0, sizeof a->orders);
  a->orderCount = 0;
  a->order = 0;
  a->curKeyRec = 0;
}

u16 pg_order_condition(WorkArea* wa, void* unused) { return ntx_order_condition(wa, unused); }

// Checks the name, takes the key's kind and size from the phantom record, then makes the column,
// the row, the keys and the B-tree in that order. The new order joins the area only once all of
// that has succeeded; until then each failure path has to free it.
u16 pg_order_create(WorkArea* wa, OrderCreateInfo* info) {
  PgArea* a = pga(wa);
  if (!info || !info->fileName || !info->fileName[0]) return raise_argument("DBCMD", kNoFileName, 0);
  if (a->readOnly) return pg_error(a, 39, 1025);
  // A changed record is written first, while the orders open now can still receive its keys.
  if (u16 status = wa->methods->goCold(wa)) return status;
  char bag[kPgNameMax + 1];
  if (!table_name_of(info->fileName, bag) || std::strlen(bag) > kPgOrderNameMax) {
    clear_order_condition();
    const u16 status = dbf_error(a, 20, kNoFileName, 0, 0, info->fileName);
    return status ? status : 1;
  }
  // This refers to the pending condition itself, not to a copy, so whatever is needed from it must
  // be taken before clear_order_condition.
  const OrderCondition& c = order_condition;
  if (!c.partial)
    if (u16 status = pg_order_list_clear(wa)) return status;
  if (a->orderCount >= kPgMaxOrders) {
    const u16 status = pg_error(a, 31, 1027);
    return status ? status : 1;
  }
  PgOrder* o = static_cast<PgOrder*>(mem_alloc_zero(sizeof(PgOrder)));
  name_order(o, bag);
  // A given order name replaces only the tag. File "cust1" with order name "name" gives tag "NAME"
  // but column "xbr$k_cust1".
  if (info->orderName && info->orderName[0]) {
    const u32 n = static_cast<u32>(strnlen(info->orderName, kPgOrderNameMax));
    UpperCopy(reinterpret_cast<u8*>(o->tag), reinterpret_cast<const u8*>(info->orderName), n);
    o->tag[n] = 0;
  }
  const char* key_text = is_string(info->keyText) ? string_text(*info->keyText) : "";
  const u32 kn = is_string(info->keyText) ? std::min<u32>(info->keyText->length(), kNtxTextMax - 1) : 0;
  std::memcpy(o->keyText, key_text, kn);
  o->keyText[kn] = 0;
  u16 status = 0;
  // The caller's block is used when there is one, but the text is recorded in either case, since
  // opening the order later compiles it from the text.
  if (info->keyBlock && info->keyBlock->type == T_BLOCK) o->keyBlock = pool_alloc(info->keyBlock);
  else o->keyBlock = compile_text(a, o->keyText, &status);
  // The key on the phantom record fixes its kind and size.
  if (o->keyBlock) status = pgsql_super.goTo(wa, 0);
  if (o->keyBlock && status == 0) status = a->methods->evalBlock(a, o->keyBlock);
  if (!o->keyBlock || status) {
    free_order(o);
    clear_order_condition();
    return status ? status : 1;
  }
  const Item v = *a->result;
  if (!key_encodable(v)) {
    free_order(o);
    clear_order_condition();
    status = dbf_error(a, 33, 1020, 0, 0, info->fileName);
    return status ? status : 1;
  }
  o->kind = key_kind_of(v);
  switch (o->kind) {
    // On the blank record a character field still has its full width, so a key on a 20-character
    // field gets size 20.
    case KEY_CHARACTER: o->keySize = static_cast<u16>(v.length() > kNtxMaxKey ? kNtxMaxKey : v.length()); break;
    case KEY_DATE: o->keySize = 8; break;
    case KEY_LOGICAL: o->keySize = 1; break;
    case KEY_NUMBER:
      o->keySize = v.width > kNtxMaxKey ? kNtxMaxKey : v.width;
      o->keyDec = v.type == T_DOUBLE ? v.decimals : 0;
      // Leaves room for a digit and the decimal point: width 5 with 5 decimals becomes 3 decimals,
      // and width 1 gets none.
      if (o->keyDec >= o->keySize) o->keyDec = o->keySize > 1 ? static_cast<u16>(o->keySize - 2) : 0;
      break;
  }
  if (o->keySize == 0) {
    free_order(o);
    clear_order_condition();
    status = dbf_error(a, 34, 1026, 0, 0, info->fileName);
    return status ? status : 1;
  }
  o->unique = info->unique != 0;
  o->descending = c.descend != 0;
  if (c.forBlock) {
    o->forBlock = pool_alloc(c.forBlock);
  } else if (c.forText && c.forText[0]) {
    o->forBlock = compile_text(a, c.forText, &status);
    if (!o->forBlock) {
      free_order(o);
      clear_order_condition();
      return status;
    }
  }
  if (c.forText) std::snprintf(o->forText, sizeof o->forText, "%s", c.forText);
  clear_order_condition();
  // Other processes must not change the table while its keys are read.
  bool took_file_lock = false;
  // An exclusive table, or a file lock already held, needs no new lock. took_file_lock remembers
  // whether this call took one, so that a lock the caller held is not released below.
  if (a->shared && !a->fileLocked) {
    LockInfo lock{0, 3, 0};
    status = wa->methods->lock(wa, &lock);
    // The lock call can succeed without granting the lock; that must stop the build even if the
    // error handler returns 0.
    if (status == 0 && !lock.result) {
      status = pg_error(a, 41, 1035);
      if (status == 0) status = 1;
    }
    took_file_lock = status == 0;
  }
  // Comes before record_order because its statement also adds the table of orders where that is
  // missing.
  if (status == 0) status = make_column(a, o);
  if (status == 0) status = record_order(a, o);
  if (status == 0) {
    // Counted again under the lock, since other processes may have appended records, and fill_keys
    // goes no further than recCount.
    const u32 last = last_record(a, &status);
    if (status == 0) a->recCount = last;
  }
  const bool bulk = status == 0 && set_bulk(a, true) == 0;
  if (!bulk && status == 0) status = 1;
  if (status == 0) status = fill_keys(a, o);
  if (status == 0) status = make_btree(a, o);
  // Bulk mode is ended whether or not the build worked, and the first failure's status is the one
  // kept.
  if (bulk) {
    const u16 s = set_bulk(a, false);
    if (status == 0) status = s;
  }
  if (took_file_lock) wa->methods->unLock(wa, 0);
  if (status) {
    free_order(o);
    return status;
  }
  add_order(a, o);
  // add_order gives control only when no order has it, whereas an order just created takes control
  // in any case.
  a->order = a->orderCount;
  return wa->methods->goTop(wa);
}

// Opens an order from its row in "xbr$orders", compiling the expressions anew. Its keys are taken
// as the server holds them, nothing being rebuilt, and it takes control only if no order has it.
u16 pg_order_list_add(WorkArea* wa, OrderInfo* info) {
  PgArea* a = pga(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (a->orderCount >= kPgMaxOrders) {
    const u16 status = pg_error(a, 31, 1027);
    return status ? status : 1;
  }
  char file[kPgNameMax + 80];
  const u32 fn = std::min<u32>(info->file->length(), sizeof file - 1);
  std::memcpy(file, string_text(*info->file), fn);
  file[fn] = 0;
  char bag[kPgNameMax + 1];
  PgRows* rows = nullptr;
  u16 status = 0;
  // A name no order could have skips the query and ends in the same error as a missing row.
  if (table_name_of(file, bag) && std::strlen(bag) <= kPgOrderNameMax) {
    PgText sql{};
    text_add(&sql, "SELECT tag, key_expr, for_expr, uniq, descend, key_size, key_dec, kind FROM ");
    text_add_ident(&sql, a->schema);
    text_add(&sql, ".\"xbr$orders\" WHERE tbl = $1 AND bag = $2");
    const char* values[] = {a->table, bag};
    rows = run(a, nullptr, text_c(&sql), 2, values, nullptr, nullptr, "OPEN", 21, &status);
    text_free(&sql);
    if (!rows) return status;
  }
  if (!rows || pg_row_count(rows) == 0) {
    pg_clear(rows);
    status = dbf_error(a, 21, 1003, EF_CANDEFAULT, 2, file);
    return status ? status : 1;
  }
  PgOrder* o = static_cast<PgOrder*>(mem_alloc_zero(sizeof(PgOrder)));
  name_order(o, bag);
  std::snprintf(o->tag, sizeof o->tag, "%s", pg_value(rows, 0, 0));
  std::snprintf(o->keyText, sizeof o->keyText, "%s", pg_value(rows, 0, 1));
  std::snprintf(o->forText, sizeof o->forText, "%s", pg_value(rows, 0, 2));
  o->unique = pg_value(rows, 0, 3)[0] == 't';
  o->descending = pg_value(rows, 0, 4)[0] == 't';
  o->keySize = static_cast<u16>(std::atoi(pg_value(rows, 0, 5)));
  o->keyDec = static_cast<u16>(std::atoi(pg_value(rows, 0, 6)));
  o->kind = static_cast<u8>(std::atoi(pg_value(rows, 0, 7)));
  pg_clear(rows);
  o->keyBlock = compile_text(a, o->keyText, &status);
  if (o->keyBlock && o->forText[0]) o->forBlock = compile_text(a, o->forText, &status);
  // The size read from the row must stay within kNtxMaxKey, because keys are built in buffers of
  // that length.
  if (!o->keyBlock || (o->forText[0] && !o->forBlock) || o->keySize == 0 || o->keySize > kNtxMaxKey) {
    free_order(o);
    status = dbf_error(a, 32, 1012, 0, 0, file);
    return status ? status : 1;
  }
  add_order(a, o);
  return wa->methods->goTop(wa);
}

// The changed record is written before the orders are freed, since that write fills their key
// columns. The orders are closed even when the write fails, and its status is returned.
u16 pg_order_list_clear(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (a->orderCount == 0) return 0;
  const u16 status = wa->methods->goCold(wa);
  free_orders(a);
  drop_window(a);
  return status;
}

// Reports the tag of the order that controlled before the call, then switches if a known order was
// given. The record pointer stays where it is; only the window and the current key, which belong
// to the old order, are dropped.
u16 pg_order_list_focus(WorkArea* wa, OrderInfo* info) {
  PgArea* a = pga(wa);
  PgOrder* now = current_order(a);
  order_result_text(info ? info->result : nullptr, now ? now->tag : "");
  if (!info) return 0;
  bool given = false;
  u16 n = resolve_order(a, info->order, &given);
  // Here the number 0 selects record-number order, as on NTX, where
  // elsewhere it names the current order.
  if (given && (info->order->type & MASK_NUMERIC) && to_int32(*info->order) == 0) n = 0;
  if (!given || n == 0xFFFF || n == a->order) return 0;
  if (u16 status = wa->methods->goCold(wa)) return status;
  a->order = n;
  a->curKeyRec = 0;
  drop_window(a);
  return 0;
}

// Needs the table exclusively, so no other process changes records between the clearing and the
// refilling of the keys. The B-trees are not made again, as the server keeps them in step with the
// column.
u16 pg_order_list_rebuild(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (a->shared) return pg_error(a, 37, 1023);
  if (a->readOnly) return pg_error(a, 39, 1025);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (u16 status = set_bulk(a, true)) return status;
  for (u16 i = 1; i <= a->orderCount; ++i) {
    PgOrder* o = a->orders[i];
    PgText sql{};
    text_add(&sql, "UPDATE ");
    text_add(&sql, a->qualified);
    text_add(&sql, " SET ");
    text_add_ident(&sql, o->column);
    // Cleared first because fill_keys leaves records without a key untouched: one that no longer
    // meets the FOR condition, or a later duplicate in a unique order, would keep its old key.
    text_add(&sql, " = NULL");
    u16 status = plain(a, text_c(&sql), "INDEX");
    text_free(&sql);
    if (status == 0) status = fill_keys(a, o);
    if (status) {
      set_bulk(a, false);
      return status;
    }
  }
  if (u16 status = set_bulk(a, false)) return status;
  clear_order_condition();
  drop_window(a);
  return wa->methods->goTop(wa);
}

// Answers through info->result, which for some requests also carries the input. An order that
// cannot be found is no error: the answer is then empty text, 0, false or nil.
u16 pg_order_info(WorkArea* wa, u16 what, OrderInfo* info) {
  PgArea* a = pga(wa);
  Item* out = info ? info->result : nullptr;
  bool given = false;
  const u16 n = resolve_order(a, info ? info->order : nullptr, &given);
  PgOrder* o = n >= 1 && n <= a->orderCount ? a->orders[n] : nullptr;
  switch (what) {
    case 1: order_result_text(out, o ? o->forText : ""); return 0;
    case 2: order_result_text(out, o ? o->keyText : ""); return 0;
    case 5: order_result_text(out, o ? o->tag : ""); return 0;
    case 6: order_result_long(out, o ? n : 0); return 0;
    case 7: order_result_text(out, o ? o->bag : ""); return 0;
    case 8: order_result_text(out, ""); return 0;
    case 9: order_result_long(out, a->orderCount); return 0;
    case 10: if (out) set_logical(*out, o && o->unique); return 0;
    case 11: if (out) set_logical(*out, o && o->descending); return 0;
    case 26: {
      u32 count = 0;
      if (o)
        if (u16 status = scoped_count(a, o, &count)) return status;
      order_result_long(out, count);
      return 0;
    }
    case 3: {
      // A number passed in asks for a move to that position, with negative numbers taken as 0;
      // otherwise the current position is returned.
      if (out && (out->type & MASK_NUMERIC) && o) {
        const u32 k = static_cast<u32>(to_int32(*out) > 0 ? to_int32(*out) : 0);
        set_nil(*out);
        return go_scoped_position(a, o, k);
      }
      u32 pos = 0;
      if (o)
        if (u16 status = scoped_position(a, o, &pos)) return status;
      order_result_long(out, pos);
      return 0;
    }
    case 39:
    case 40:
    case 41:
    case 42: {
      const u16 which = (what == 39 || what == 41) ? 0 : 1;
      if (!o) {
        if (out) set_nil(*out);
        return 0;
      }
      Item* old = which == 0 ? o->topScope : o->bottomScope;
      Item value{};
      // Requests 39 and 40 set the top and bottom scope when a value is passed and merely read it
      // when the item is nil; 41 and 42 ignore the value and clear the scope.
      const bool setting = what <= 40 && out && out->type != T_NIL;
      // The same item brings the new value and takes the old one away. With a top scope of "A" and
      // "M" passed to 39, value keeps "M", the caller gets "A", and set_scope receives "M".
      if (setting) value = *out;
      if (out) {
        if (old) *out = *old;
        else set_nil(*out);
      }
      // The old value is copied out before its Item is given back.
      if (setting || what >= 41) return set_scope(a, o, which, setting ? &value : nullptr);
      return 0;
    }
    default:
      if (out) set_nil(*out);
      return 0;
  }
}

}  // namespace xbr
