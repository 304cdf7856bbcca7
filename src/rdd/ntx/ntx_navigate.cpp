// Positioning in key order (top, bottom, skip, seek, key positions and
// counts, scopes), and keeping every open index in step with the records.
//
// With no controlling order every move is the table's own.  With one, a
// move finds its key through the cursor and then goes to that key's record
// with the table's goTo, which leaves the cursor alone; any other goTo drops
// it.  Scopes bound top, bottom and skips: a skip past the bottom scope
// lands on the phantom record, one before the top scope at the top with BOF
// set.
//
// Key maintenance happens when a changed record is written (goCold): first
// every index's new key and FOR result is computed, which may fail with an
// error and change nothing; then, index by index under its lock, the old
// key (remembered when the record was first changed) gives way to the new.
#include <algorithm>
#include <cstring>

#include "core/settings.h"
#include "rdd/ntx/ntx_area.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

bool in_top(const NtxIndex* x, const u8* key) {
  return !x->topScope || ntx_compare(key, x->topKey, x->topLen, descending(x)) >= 0;
}

bool in_bottom(const NtxIndex* x, const u8* key) {
  return !x->bottomScope || ntx_compare(key, x->bottomKey, x->bottomLen, descending(x)) <= 0;
}

bool scope_empty(const NtxIndex* x) {
  if (!x->topScope || !x->bottomScope) return false;
  const u16 n = std::min(x->topLen, x->bottomLen);
  return ntx_compare(x->topKey, x->bottomKey, n, descending(x)) > 0;
}

// The first key within the scopes.
u16 scoped_first(NtxArea* a, NtxIndex* x, bool* on) {
  *on = false;
  if (scope_empty(x)) return 0;
  const u16 s = x->topScope ? tree_seek(a, x, x->topKey, x->topLen, false, on) : tree_first(a, x, on);
  if (s == 0 && *on && !in_bottom(x, x->posKey)) *on = false;
  return s;
}

// The last key within the scopes: the one before the first key past the
// bottom scope's prefix.
u16 scoped_last(NtxArea* a, NtxIndex* x, bool* on) {
  *on = false;
  if (scope_empty(x)) return 0;
  u16 s = 0;
  if (x->bottomScope) {
    s = tree_seek(a, x, x->bottomKey, x->bottomLen, true, on);
    if (s == 0) s = *on ? tree_prev(a, x, on) : tree_last(a, x, on);
  } else {
    s = tree_last(a, x, on);
  }
  if (s == 0 && *on && !in_top(x, x->posKey)) *on = false;
  return s;
}

u16 scoped_next(NtxArea* a, NtxIndex* x, bool* on) {
  const u16 s = tree_next(a, x, on);
  if (s == 0 && *on && !in_bottom(x, x->posKey)) *on = false;
  return s;
}

u16 scoped_prev(NtxArea* a, NtxIndex* x, bool* on) {
  const u16 s = tree_prev(a, x, on);
  if (s == 0 && *on && !in_top(x, x->posKey)) *on = false;
  return s;
}

// The cursor on the current record's key; *on false when the index does
// not hold the record (the cursor then stands after the keys equal to its
// key, on the next key or off the end).
u16 position_on_record(NtxArea* a, NtxIndex* x, bool* on) {
  *on = false;
  if (x->depth > 0 && x->posRecord == a->recNo) {
    *on = true;
    return 0;
  }
  if (u16 s = eval_key(a, x, x->newKey)) return s;
  return tree_find(a, x, x->newKey, a->recNo, on);
}

// The table's goTo, keeping the cursor.
u16 go_record(NtxArea* a, bool on, NtxIndex* x) { return dbfntx_super.goTo(a, on ? x->posRecord : 0); }

// The lock of every index in one order shared by all processes (by file
// name), so that two writers never wait for each other in turn.
u16 lock_all(NtxArea* a, NtxIndex** sorted, u16 n) {
  for (u16 i = 0; i < n; ++i)
    if (u16 s = lock_index(a, sorted[i])) {
      while (i-- > 0) unlock_index(a, sorted[i], false);
      return s;
    }
  return 0;
}

// Puts (key, record) in the index unless a unique index has the key already.
u16 insert_new(NtxArea* a, NtxIndex* x, u32 record) {
  if (x->h.unique) {
    bool on = false;
    if (u16 s = tree_seek(a, x, x->newKey, x->h.keySize, false, &on)) return s;
    if (on && ntx_compare(x->posKey, x->newKey, x->h.keySize, false) == 0) return 0;
  }
  return tree_insert(a, x, x->newKey, record);
}

// One index brought in step with the record just changed or appended.
u16 update_index(NtxArea* a, NtxIndex* x, u32 record, bool appended, bool* changed) {
  const u16 k = x->h.keySize;
  *changed = false;
  const bool old_in = !appended && x->oldIn;
  const bool differs = appended || x->oldIn != x->newIn || std::memcmp(x->oldKey, x->newKey, k) != 0;
  if (!differs) return 0;
  if (old_in) {
    bool on = false;
    if (u16 s = tree_find(a, x, x->oldKey, record, &on)) return s;
    if (on) {
      if (u16 s = tree_delete(a, x)) return s;
      *changed = true;
    } else if (!x->h.unique && !x->forBlock && !x->partial) {
      // A plain index must hold every record's key.
      const u16 s = ntx_error(a, x, 32, 1210, EF_CANDEFAULT);
      if (s) return s;
    }
  }
  if (x->newIn) {
    if (u16 s = insert_new(a, x, record)) return s;
    *changed = true;
  }
  return 0;
}

}  // namespace

namespace {

// The first (top) or last key within the scopes, then the filter from there.
u16 go_end(WorkArea* wa, bool top) {
  NtxArea* a = ntx(wa);
  NtxIndex* x = current_index(a);
  if (!x) return top ? dbfntx_super.goTop(wa) : dbfntx_super.goBottom(wa);
  if (u16 s = wa->methods->goCold(wa)) return s;
  wa->top = top;
  wa->bottom = !top;
  if (u16 s = lock_index(a, x)) return s;
  bool on = false;
  u16 status = top ? scoped_first(a, x, &on) : scoped_last(a, x, &on);
  const u16 u = unlock_index(a, x, false);
  if (status == 0) status = u;
  if (status == 0) status = go_record(a, on, x);
  if (status == 0) status = wa->methods->skipFilter(wa, top ? 1 : -1);
  return status;
}

}  // namespace

u16 ntx_go_top(WorkArea* wa) { return go_end(wa, true); }

u16 ntx_go_bottom(WorkArea* wa) { return go_end(wa, false); }

u16 ntx_go_to(WorkArea* wa, u32 record) {
  NtxArea* a = ntx(wa);
  if (u16 s = wa->methods->goCold(wa)) return s;
  if (NtxIndex* x = current_index(a)) x->depth = 0;
  return dbfntx_super.goTo(wa, record);
}

u16 ntx_go_to_id(WorkArea* wa, Item* id) {
  if (!(id->type & MASK_NUMERIC)) return dbf_error(dbf(wa), 33, 1020, 0, 0, dbf(wa)->tableName);
  return dbfntx_super.goToId(wa, id);
}

u16 ntx_skip_raw(WorkArea* wa, i32 n) {
  NtxArea* a = ntx(wa);
  NtxIndex* x = current_index(a);
  if (!x || n == 0) return dbfntx_super.skipRaw(wa, n);
  if (u16 s = wa->methods->goCold(wa)) return s;
  if (u16 s = lock_index(a, x)) return s;
  bool on = false;
  u16 status = 0;
  if (scope_empty(x)) {
    n = 0;
  } else if (!a->positioned) {
    // From the phantom record only a backward skip leads anywhere: to the
    // last key.
    if (n < 0) {
      status = scoped_last(a, x, &on);
      ++n;
    } else {
      n = 0;
    }
  } else {
    status = position_on_record(a, x, &on);
    if (status == 0 && !on) {
      // The record is not in the index: the cursor is already on the key
      // after it, which is the first step forward; backward, the first
      // step is the key before that one (the last key when none follows).
      if (n > 0) {
        on = x->depth > 0 && in_bottom(x, x->posKey);
        --n;
      } else {
        status = x->depth > 0 ? scoped_prev(a, x, &on) : scoped_last(a, x, &on);
        ++n;
      }
    } else if (status == 0 && !(in_top(x, x->posKey) && in_bottom(x, x->posKey))) {
      // Outside the scopes: a step leads back into them from the near end.
      if (n > 0 && !in_top(x, x->posKey)) {
        status = scoped_first(a, x, &on);
        --n;
      } else if (n < 0 && !in_bottom(x, x->posKey)) {
        status = scoped_last(a, x, &on);
        ++n;
      }
    }
  }
  while (status == 0 && on && n > 0) {
    status = scoped_next(a, x, &on);
    --n;
  }
  while (status == 0 && on && n < 0) {
    status = scoped_prev(a, x, &on);
    ++n;
  }
  const u16 u = unlock_index(a, x, false);
  if (status == 0) status = u;
  if (status == 0) status = go_record(a, on, x);
  return status;
}

u16 ntx_seek(WorkArea* wa, u16 soft, Item* key, u16 last) {
  NtxArea* a = ntx(wa);
  NtxIndex* x = current_index(a);
  if (!x) {
    const u16 s = dbf_error(a, 36, 1020, 0, 0, a->tableName);
    return s ? s : 1;
  }
  if (u16 s = wa->methods->goCold(wa)) return s;
  const u16 k = x->h.keySize;
  u8 sought[kNtxMaxKey];
  if (!ntx_key_from_item(*key, k, x->h.keyDec, sought)) {
    const u16 s = dbf_error(a, 33, 1020, 0, 0, x->fileName);
    return s ? s : 1;
  }
  const u32 length = (key->type & MASK_STRING) ? std::min<u32>(key->length(), k) : k;
  if (u16 s = lock_index(a, x)) return s;
  bool on = false, found = false;
  u16 status = 0;
  if (last) {
    // The last equal key is the one before the first key past them.
    status = tree_seek(a, x, sought, length, true, &on);
    if (status == 0) status = on ? tree_prev(a, x, &on) : tree_last(a, x, &on);
    found = status == 0 && on && ntx_compare(x->posKey, sought, length, false) == 0;
    if (status == 0 && !found) status = tree_seek(a, x, sought, length, true, &on);
  } else {
    status = tree_seek(a, x, sought, length, false, &on);
    found = status == 0 && on && ntx_compare(x->posKey, sought, length, false) == 0;
  }
  const u16 u = unlock_index(a, x, false);
  if (status == 0) status = u;
  if (status != 0) return status;
  status = go_record(a, found || (soft && on), x);
  if (status != 0) return status;
  if (settings.logical[SET_DELETED] || wa->filterBlock) {
    // Hidden records are passed over in the direction of the seek; the
    // record reached is found only when its key still matches.
    status = wa->methods->skipFilter(wa, last ? -1 : 1);
    if (status != 0) return status;
    found = false;
    if (a->positioned) {
      bool at = false;
      status = position_on_record(a, x, &at);
      if (status != 0) return status;
      found = at && ntx_compare(x->posKey, sought, length, false) == 0;
    }
    if (!found && !soft) status = go_record(a, false, x);
  }
  a->found = found && a->positioned;
  if (!a->positioned) {
    x->depth = 0;
    if (a->shared) a->recCount = count_from_size(a);
    a->bof = a->recCount == 0;
  }
  return status;
}

u16 ntx_go_hot(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  if (u16 s = dbfntx_super.goHot(wa)) return s;
  if (!a->positioned) return 0;
  for (u16 i = 1; i <= a->orderCount; ++i) {
    NtxIndex* x = a->orders[i];
    if (x->oldRecord == a->recNo && !a->shared) continue;
    bool in = true;
    u16 s = eval_for(a, x, &in);
    if (s == 0) s = eval_key(a, x, x->oldKey);
    if (s != 0) {
      x->oldRecord = 0;
      return s;
    }
    x->oldIn = in;
    x->oldRecord = a->recNo;
  }
  return 0;
}

u16 ntx_go_cold(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  if (!a->hot || a->orderCount == 0) return dbfntx_super.goCold(wa);
  const bool appended = a->appended != 0;
  const u32 record = a->recNo;
  // Every new key first: an error here changes nothing.
  NtxIndex* sorted[kMaxOrders + 1];
  for (u16 i = 1; i <= a->orderCount; ++i) {
    NtxIndex* x = a->orders[i];
    bool in = true;
    u16 s = eval_for(a, x, &in);
    if (s == 0) s = eval_key(a, x, x->newKey);
    if (s != 0) return s;
    x->newIn = in;
    if (!appended && x->oldRecord != record) {
      // The key before the change is not known: nothing to take out.
      x->oldIn = 0;
    }
    sorted[i - 1] = x;
  }
  const u16 n = a->orderCount;
  std::sort(sorted, sorted + n, [](const NtxIndex* l, const NtxIndex* r) { return std::strcmp(l->fileName, r->fileName) < 0; });
  if (u16 s = lock_all(a, sorted, n)) return s;
  u16 status = 0;
  for (u16 i = 0; i < n; ++i) {
    NtxIndex* x = sorted[i];
    bool changed = false;
    if (status == 0) status = update_index(a, x, record, appended, &changed);
    const u16 u = unlock_index(a, x, changed);
    if (status == 0) status = u;
    x->depth = 0;
    std::memcpy(x->oldKey, x->newKey, x->h.keySize);
    x->oldIn = x->newIn;
    x->oldRecord = record;
  }
  if (status != 0) return status;
  return dbfntx_super.goCold(wa);
}

u16 ntx_flush(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  u16 status = dbfntx_super.flush(wa);
  for (u16 i = 1; i <= a->orderCount; ++i) {
    NtxIndex* x = a->orders[i];
    const u16 s = flush_index(a, x);
    if (status == 0) status = s;
    if (!x->readOnly && !file_commit(x->file) && status == 0)
      status = ntx_error(a, x, 24, 1011, 0, file_last_error());
  }
  return status;
}

// A close always lets the indexes and the table go: when the last change
// cannot reach an index (an error already raised), the record itself is
// still written, then everything is closed.
u16 ntx_close(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  if (a->table != platform::INVALID_HANDLE_VALUE && a->buffer && !a->in_close && a->hot)
    if (wa->methods->goCold(wa) != 0 && a->hot) dbfntx_super.goCold(wa);
  for (u16 i = a->orderCount; i >= 1; --i) {
    flush_index(a, a->orders[i]);
    free_index(a->orders[i]);
    a->orders[i] = nullptr;
  }
  a->orderCount = 0;
  a->order = 0;
  return dbfntx_super.close(wa);
}

u16 ntx_pack(WorkArea* wa) {
  if (u16 s = dbfntx_super.pack(wa)) return s;
  return ntx(wa)->orderCount ? ntx_order_list_rebuild(wa) : 0;
}

u16 ntx_zap(WorkArea* wa) {
  if (u16 s = dbfntx_super.zap(wa)) return s;
  return ntx(wa)->orderCount ? ntx_order_list_rebuild(wa) : 0;
}

u16 key_count(NtxArea* a, NtxIndex* x, u32* out) {
  *out = 0;
  if (u16 s = a->methods->goCold(a)) return s;
  if (u16 s = lock_index(a, x)) return s;
  u16 status = 0;
  if (!x->topScope && !x->bottomScope) {
    status = tree_count(a, x, out);
  } else {
    bool on = false;
    status = scoped_first(a, x, &on);
    while (status == 0 && on) {
      ++*out;
      status = scoped_next(a, x, &on);
    }
  }
  x->depth = 0;
  const u16 u = unlock_index(a, x, false);
  return status ? status : u;
}

u16 key_position(NtxArea* a, NtxIndex* x, u32* out) {
  *out = 0;
  if (u16 s = a->methods->goCold(a)) return s;
  if (!a->positioned) return 0;
  if (u16 s = lock_index(a, x)) return s;
  bool on = false;
  u16 status = position_on_record(a, x, &on);
  if (status == 0 && on && in_top(x, x->posKey) && in_bottom(x, x->posKey)) {
    u32 n = 1;
    while (status == 0 && on) {
      status = scoped_prev(a, x, &on);
      if (on) ++n;
    }
    if (status == 0) *out = n;
  }
  x->depth = 0;
  const u16 u = unlock_index(a, x, false);
  return status ? status : u;
}

u16 go_key_position(NtxArea* a, NtxIndex* x, u32 n) {
  if (u16 s = a->methods->goCold(a)) return s;
  if (u16 s = lock_index(a, x)) return s;
  bool on = false;
  u16 status = n ? scoped_first(a, x, &on) : 0;
  for (u32 i = 1; status == 0 && on && i < n; ++i) status = scoped_next(a, x, &on);
  const u16 u = unlock_index(a, x, false);
  if (status == 0) status = u;
  if (status == 0) status = go_record(a, on, x);
  return status;
}

u16 set_scope(NtxArea* a, NtxIndex* x, u16 which, const Item* value) {
  Item*& scope = which == 0 ? x->topScope : x->bottomScope;
  u8* key = which == 0 ? x->topKey : x->bottomKey;
  u16& len = which == 0 ? x->topLen : x->bottomLen;
  // "" clears a scope, as NIL does.
  if (value && (value->type & MASK_STRING) && value->length() == 0) value = nullptr;
  if (!value) {
    if (scope) pool_release(scope);
    scope = nullptr;
    len = 0;
    return 0;
  }
  if (!ntx_key_from_item(*value, x->h.keySize, x->h.keyDec, key)) {
    const u16 s = ntx_error(a, x, 33, 1020);
    return s ? s : 1;
  }
  if (scope) pool_release(scope);
  scope = pool_alloc(value);
  len = (value->type & MASK_STRING) ? static_cast<u16>(std::min<u32>(value->length(), x->h.keySize)) : x->h.keySize;
  return 0;
}

}  // namespace xbr
