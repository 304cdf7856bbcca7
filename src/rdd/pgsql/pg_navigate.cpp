// Positioning in key order: top, bottom, skips and seeks as keyset
// queries on the order's B-tree, (key, record number) after or before the
// current one, never an offset and never a scan of the table.  Each query
// fetches a window of rows in the direction of travel; the next skips in
// that direction are served from it.
//
// A skip past the last key lands on the phantom record, as one before the
// first does (the table's skip then goes to the top with BOF set).  A
// record that is not in the order continues from where its key would be.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "rdd/pgsql/pg_area.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

enum Query { Q_TOP, Q_BOTTOM, Q_AFTER, Q_BEFORE, Q_SEEK, Q_SEEK_LAST, Q_COUNT, Q_UPTO };

// One keyset query of order o: params are key bytes and a record number
// as the query needs them, then the scope bounds (not for seeks).  Q_COUNT
// and Q_UPTO count keys (all, and those up to the key and record given);
// the other queries' rows become the window.
u16 query(PgArea* a, PgOrder* o, Query q, const u8* key, u32 key_length, u32 record, u32* count_out = nullptr) {
  static const char* const names[] = {"top", "bottom", "after", "before", "seek", "seeklast", "count", "upto"};
  const bool counting = q == Q_COUNT || q == Q_UPTO;
  if (!counting) drop_window(a);
  PgText sql{};
  if (counting) {
    text_add(&sql, "SELECT count(*) FROM ");
    text_add(&sql, a->qualified);
  } else {
    add_select(a, &sql, o);
  }
  text_add(&sql, " WHERE ");
  text_add_ident(&sql, o->column);
  text_add(&sql, " IS NOT NULL");
  const bool down = q == Q_BOTTOM || q == Q_BEFORE || q == Q_SEEK_LAST;
  const char* values[4] = {};
  int lengths[4] = {};
  int binary[4] = {};
  int count = 0;
  char number[12];
  std::snprintf(number, sizeof number, "%u", record);
  auto param = [&](const char* v, int length, int is_binary) {
    values[count] = v;
    lengths[count] = length;
    binary[count] = is_binary;
    ++count;
    text_add(&sql, "$");
    text_add_u32(&sql, static_cast<u32>(count));
  };
  switch (q) {
    case Q_AFTER:
    case Q_BEFORE:
    case Q_UPTO:
      text_add(&sql, " AND (");
      text_add_ident(&sql, o->column);
      text_add(&sql, q == Q_AFTER ? ", \"xbr$recno\") > (" : q == Q_BEFORE ? ", \"xbr$recno\") < (" : ", \"xbr$recno\") <= (");
      param(reinterpret_cast<const char*>(key), static_cast<int>(key_length), 1);
      text_add(&sql, ", ");
      param(number, 0, 0);
      text_add(&sql, ")");
      break;
    case Q_SEEK:
    case Q_SEEK_LAST:
      text_add(&sql, " AND ");
      text_add_ident(&sql, o->column);
      text_add(&sql, q == Q_SEEK ? " >= " : " < ");
      param(reinterpret_cast<const char*>(key), static_cast<int>(key_length), 1);
      break;
    default: break;
  }
  // Seeks pass the scopes by; everything else keeps within them.
  const bool scoped = q != Q_SEEK && q != Q_SEEK_LAST;
  const bool top = scoped && o->topScope;
  const bool bottom = scoped && o->bottomScope && o->pastLen > 0;
  if (top) {
    text_add(&sql, " AND ");
    text_add_ident(&sql, o->column);
    text_add(&sql, " >= ");
    param(reinterpret_cast<const char*>(o->topKey), o->topLen, 1);
  }
  if (bottom) {
    text_add(&sql, " AND ");
    text_add_ident(&sql, o->column);
    text_add(&sql, " < ");
    param(reinterpret_cast<const char*>(o->pastKey), o->pastLen, 1);
  }
  if (!counting) {
    text_add(&sql, " ORDER BY ");
    text_add_ident(&sql, o->column);
    text_add(&sql, down ? " DESC, \"xbr$recno\" DESC LIMIT " : ", \"xbr$recno\" LIMIT ");
    // A seek wants its row and seldom the ones after it; a skip goes on
    // from there with a window of its own.
    text_add_u32(&sql, q == Q_SEEK || q == Q_SEEK_LAST ? 1 : window_rows(a));
  }
  char name[40];
  std::snprintf(name, sizeof name, "%s%s%s_%s", names[q], top ? "_t" : "", bottom ? "_b" : "", o->bag);
  u16 status = 0;
  PgRows* rows = run(a, name, text_c(&sql), count, values, lengths, binary, "SELECT", 23, &status);
  text_free(&sql);
  if (!rows) return status;
  if (counting) {
    *count_out = static_cast<u32>(std::strtoull(pg_value(rows, 0, 0), nullptr, 10));
    pg_clear(rows);
    return 0;
  }
  a->window = rows;
  a->windowOrder = a->order;
  a->windowDir = down ? -1 : 1;
  a->windowPos = 0;
  return 0;
}

// The window row to land on: windowPos, or -1 when the window is empty.
int window_row(PgArea* a) { return a->window && a->windowPos < pg_row_count(a->window) ? a->windowPos : -1; }

// The current record's stored key in order o (from the row it came with,
// or made from its values).
u16 current_key(PgArea* a, PgOrder* o) {
  if (a->curKeyRec == a->recNo && a->curKeyLen == o->keySize) return 0;
  bool in = true;
  if (u16 status = stored_key(a, o, a->curKey, &in)) return status;
  a->curKeyLen = o->keySize;
  a->curKeyRec = a->recNo;
  a->curKeyIn = in;
  return 0;
}

bool prefix_matches(const PgRows* rows, int i, const u8* p, u32 n) {
  u8 key[kNtxMaxKey];
  u16 length = 0;
  return i >= 0 && row_key(rows, i, key, &length) && length >= n && std::memcmp(key, p, n) == 0;
}

// The first key past every key that starts with p: false when there is
// none (p is all 0xFF).
bool successor(const u8* p, u32 n, u8* out, u32* out_length) {
  while (n > 0 && p[n - 1] == 0xFF) --n;
  if (n == 0) return false;
  std::memcpy(out, p, n);
  out[n - 1] = static_cast<u8>(out[n - 1] + 1);
  *out_length = n;
  return true;
}

bool empty_scope(const PgOrder* o) {
  if (!o->topScope || !o->bottomScope || o->pastLen == 0) return false;
  const u16 n = std::min(o->topLen, o->pastLen);
  const int r = std::memcmp(o->topKey, o->pastKey, n);
  return r > 0 || (r == 0 && o->topLen >= o->pastLen);
}

}  // namespace

u16 ordered_end(PgArea* a, bool top) {
  WorkArea* wa = a;
  PgOrder* o = current_order(a);
  if (u16 s = wa->methods->goCold(wa)) return s;
  wa->top = top;
  wa->bottom = !top;
  if (empty_scope(o)) {
    drop_window(a);
  } else if (u16 s = query(a, o, top ? Q_TOP : Q_BOTTOM, nullptr, 0, 0)) {
    return s;
  }
  if (u16 s = land(a, a->window, window_row(a))) return s;
  return wa->methods->skipFilter(wa, top ? 1 : -1);
}

u16 ordered_skip(PgArea* a, i32 n) {
  WorkArea* wa = a;
  PgOrder* o = current_order(a);
  if (u16 s = wa->methods->goCold(wa)) return s;
  const i8 dir = n > 0 ? 1 : -1;
  if (empty_scope(o)) {
    drop_window(a);
    return land(a, nullptr, -1);
  }
  if (!a->positioned) {
    // From the phantom record only a backward skip leads anywhere: to the
    // last key.
    if (n > 0) return land(a, nullptr, -1);
    if (u16 s = query(a, o, Q_BOTTOM, nullptr, 0, 0)) return s;
    ++n;
  } else {
    if (u16 s = current_key(a, o)) return s;
    // The window goes on from the current record while it has rows left.
    const bool continues = a->window && a->windowOrder == a->order && a->windowDir == dir &&
                           window_row(a) >= 0 && a->windowPos + 1 < pg_row_count(a->window) &&
                           row_recno(a->window, a->windowPos) == a->recNo;
    if (continues) {
      ++a->windowPos;
    } else if (u16 s = query(a, o, dir > 0 ? Q_AFTER : Q_BEFORE, a->curKey, a->curKeyLen, a->recNo)) {
      return s;
    }
    n -= dir;
  }
  // The remaining steps through the window, fetching on from its last row.
  while (n != 0 && window_row(a) >= 0) {
    if (a->windowPos + 1 < pg_row_count(a->window)) {
      ++a->windowPos;
    } else {
      u8 key[kNtxMaxKey];
      u16 length = 0;
      row_key(a->window, a->windowPos, key, &length);
      const u32 record = row_recno(a->window, a->windowPos);
      if (u16 s = query(a, o, dir > 0 ? Q_AFTER : Q_BEFORE, key, length, record)) return s;
    }
    n -= dir;
  }
  return land(a, a->window, window_row(a));
}

u16 pg_seek(WorkArea* wa, u16 soft, Item* key, u16 last) {
  PgArea* a = pga(wa);
  PgOrder* o = current_order(a);
  if (!o) {
    const u16 s = pg_error(a, 36, 1020);
    return s ? s : 1;
  }
  if (u16 s = wa->methods->goCold(wa)) return s;
  u8 raw[kNtxMaxKey];
  if (!ntx_key_from_item(*key, o->keySize, o->keyDec, raw)) {
    const u16 s = pg_error(a, 33, 1020);
    return s ? s : 1;
  }
  const u32 length = (key->type & MASK_STRING) ? std::min<u32>(key->length(), o->keySize) : o->keySize;
  u8 sought[kNtxMaxKey];
  weigh_key(o, raw, length, sought);
  bool found = false;
  if (last) {
    // The last equal key is the one before the first key past them.
    u8 past[kNtxMaxKey];
    u32 past_length = 0;
    u16 s = successor(sought, length, past, &past_length) ? query(a, o, Q_SEEK_LAST, past, past_length, 0)
                                                          : query(a, o, Q_BOTTOM, nullptr, 0, 0);
    if (s) return s;
    found = prefix_matches(a->window, window_row(a), sought, length);
    if (!found)
      if (u16 s2 = query(a, o, Q_SEEK, sought, length, 0)) return s2;
  } else {
    if (u16 s = query(a, o, Q_SEEK, sought, length, 0)) return s;
    found = prefix_matches(a->window, window_row(a), sought, length);
  }
  const int row = window_row(a);
  if (u16 s = land(a, found || (soft && row >= 0) ? a->window : nullptr, row)) return s;
  if (settings.logical[SET_DELETED] || wa->filterBlock) {
    // Hidden records are passed over in the direction of the seek; the
    // record reached is found only when its key still matches.
    if (u16 s = wa->methods->skipFilter(wa, last ? -1 : 1)) return s;
    found = false;
    if (a->positioned) {
      if (u16 s = current_key(a, o)) return s;
      found = a->curKeyIn && std::memcmp(a->curKey, sought, length) == 0;
    }
    if (!found && !soft)
      if (u16 s = land(a, nullptr, -1)) return s;
  }
  a->found = found && a->positioned;
  if (!a->positioned) a->bof = a->recCount == 0;
  return 0;
}

u16 set_scope(PgArea* a, PgOrder* o, u16 which, const Item* value) {
  Item*& scope = which == 0 ? o->topScope : o->bottomScope;
  // "" clears a scope, as NIL does.
  if (value && (value->type & MASK_STRING) && value->length() == 0) value = nullptr;
  drop_window(a);
  if (!value) {
    if (scope) pool_release(scope);
    scope = nullptr;
    return 0;
  }
  u8 raw[kNtxMaxKey];
  if (!ntx_key_from_item(*value, o->keySize, o->keyDec, raw)) {
    const u16 s = pg_error(a, 33, 1020);
    return s ? s : 1;
  }
  const u32 length = (value->type & MASK_STRING) ? std::min<u32>(value->length(), o->keySize) : o->keySize;
  u8 weighed[kNtxMaxKey];
  weigh_key(o, raw, length, weighed);
  if (which == 0) {
    std::memcpy(o->topKey, weighed, length);
    o->topLen = static_cast<u16>(length);
  } else {
    u32 past = 0;
    o->pastLen = successor(weighed, length, o->pastKey, &past) ? static_cast<u16>(past) : 0;
  }
  if (scope) pool_release(scope);
  scope = pool_alloc(value);
  return 0;
}

u16 scoped_count(PgArea* a, PgOrder* o, u32* out) {
  *out = 0;
  if (u16 s = a->methods->goCold(a)) return s;
  if (empty_scope(o)) return 0;
  return query(a, o, Q_COUNT, nullptr, 0, 0, out);
}

u16 scoped_position(PgArea* a, PgOrder* o, u32* out) {
  *out = 0;
  if (u16 s = a->methods->goCold(a)) return s;
  if (!a->positioned || empty_scope(o)) return 0;
  if (u16 s = current_key(a, o)) return s;
  if (!a->curKeyIn) return 0;
  const bool below = o->topScope && std::memcmp(a->curKey, o->topKey, o->topLen) < 0;
  const bool past = o->bottomScope && o->pastLen && std::memcmp(a->curKey, o->pastKey, o->pastLen) >= 0;
  if (below || past) return 0;
  return query(a, o, Q_UPTO, a->curKey, a->curKeyLen, a->recNo, out);
}

u16 go_scoped_position(PgArea* a, PgOrder* o, u32 n) {
  if (u16 s = a->methods->goCold(a)) return s;
  if (n == 0 || empty_scope(o)) {
    drop_window(a);
    return land(a, nullptr, -1);
  }
  // From the first key, n - 1 steps on through windows of keys.
  if (u16 s = query(a, o, Q_TOP, nullptr, 0, 0)) return s;
  if (window_row(a) < 0 || n == 1) return land(a, a->window, window_row(a));
  if (u16 s = land(a, a->window, window_row(a))) return s;
  return ordered_skip(a, static_cast<i32>(n - 1));
}

}  // namespace xbr
