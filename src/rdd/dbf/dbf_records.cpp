// Records: reading and writing them, the hot/cold record buffer, moving the
// record pointer, the phantom record after the end, appending, deleting and
// recalling.
//
// Every move ends in goTo, which first writes a changed record back; if that
// write fails the record stays hot and the move does not happen, so a
// change is never dropped.  The record itself is read only when a value of
// it is first needed (loaded = 0 until then).
#include <cstring>

#include "core/settings.h"
#include "rdd/dbf/dbf_area.h"
#include "values/item.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

constexpr u16 kReadError = 1010;
constexpr u16 kWriteError = 1011;

// The area's method in slot kSlot, called straight when it is the table's
// own kOwn, so that a move's chain (skip, raw skip, goTo, goCold) compiles
// as one piece for the plain table.
template <auto kSlot, auto kOwn, class... Args>
inline u16 method(WorkArea* wa, Args... args) {
  const auto fn = wa->methods->*kSlot;
  return fn == kOwn ? kOwn(wa, args...) : fn(wa, args...);
}

void to_phantom(DbfArea* a) {
  a->recNo = a->recCount + 1;
  a->positioned = 0;
  a->eof = a->bof = 1;
  a->isDeleted = 0;
  std::memset(a->buffer, ' ', a->recordLen);
  a->loaded = 1;
}

// The room check of a table that is to grow to `records` records.
bool fits(const DbfArea* a, u32 records) {
  return a->headerLen + static_cast<u64>(records) * a->recordLen + 1 <= kMaxTableBytes;
}

}  // namespace

u16 dbf_error(DbfArea* a, u16 gencode, u16 subcode, u16 flags, u16 oscode, const char* file) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = gencode;
  d.subcode = subcode;
  d.flags = flags;
  d.oscode = oscode;
  d.filename = file;
  return a->methods->error(a, &d);
}

void run_hook(DbfArea* a, u16 k) {
  if (Item* block = a->hooks[k - 1]) eval_block0(*block);
}

u16 table_read(DbfArea* a, u64 offset, void* out, u32 count, u32* got) {
  const u32 n = page_cache_read(&a->cache, offset, out, count);
  *got = n == kTransferFailed ? 0 : n;
  return n == count ? 0 : 1;
}

u16 table_write(DbfArea* a, u64 offset, const void* in, u32 count) {
  if (page_cache_write(&a->cache, offset, in, count) != count)
    return dbf_error(a, 24, kWriteError, 0, file_last_error(), a->tableName);
  a->tableWritten = 1;
  return 0;
}

u16 read_record(DbfArea* a) {
  u32 got = 0;
  if (table_read(a, record_offset(a, a->recNo), a->buffer, a->recordLen, &got) != 0)
    return dbf_error(a, 23, kReadError, 0, file_last_error(), a->tableName);
  a->positioned = 1;
  a->loaded = 1;
  a->isDeleted = a->buffer[0] == '*';
  run_hook(a, HOOK_READ);
  return 0;
}

u16 write_record(DbfArea* a) {
  if (u16 status = table_write(a, record_offset(a, a->recNo), a->buffer, a->recordLen)) return status;
  run_hook(a, HOOK_WRITTEN);
  return 0;
}

u32 count_from_size(DbfArea* a) {
  const u64 size = page_cache_active(&a->cache) ? a->cache.end : file_size(a->table);
  if (size == kNoFileSize || size < a->headerLen || a->recordLen == 0) return 0;
  const u64 n = (size - a->headerLen) / a->recordLen;
  return n > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<u32>(n);
}

u16 dbf_go_cold(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  if (!a->hot) return 0;
  if (u16 status = write_record(a)) return status;  // the record stays hot
  a->hot = 0;
  a->headerStale = 1;
  if (!a->appended && !a->isDeleted) run_hook(a, HOOK_CHANGED);
  a->appended = 0;
  return 0;
}

u16 dbf_go_hot(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  if (a->shared && !a->fileLocked && !in_lock_list(a, a->recNo))
    return dbf_error(a, 38, 1022, 0, 0, a->tableName);
  if (a->readOnly) return dbf_error(a, 39, 1025, 0, 0, a->tableName);
  a->hot = 1;
  return 0;
}

u16 dbf_go_to(WorkArea* wa, u32 record) {
  DbfArea* a = dbf(wa);
  if (u16 status = method<&MethodTable::goCold, dbf_go_cold>(wa)) return status;
  a->pendingRel = nullptr;
  // Records other processes appended count: the phantom record lies after
  // the true last one.
  if (a->shared && (record > a->recCount || record == 0)) a->recCount = count_from_size(a);
  a->found = 0;
  if (record == 0 || record > a->recCount) {
    to_phantom(a);
  } else {
    a->recNo = record;
    a->positioned = 1;
    a->eof = a->bof = 0;
    a->loaded = 0;
  }
  run_hook(a, HOOK_POSITIONED);
  return a->relations ? a->methods->syncChildren(wa) : 0;
}

u16 dbf_go_to_id(WorkArea* wa, Item* id) {
  u32 n = 0;
  if (id->type == T_LONG || id->type == T_WORD) {
    n = id->v.l > 0 ? static_cast<u32>(id->v.l) : 0;
  } else if (id->type == T_DOUBLE) {
    const double d = id->v.d;
    n = d >= 1 ? (d < 4294967295.0 ? static_cast<u32>(d) : 0xFFFFFFFFu) : 0;
  } else {
    return dbf_error(dbf(wa), 33, 1020, 0, 0, dbf(wa)->tableName);
  }
  return wa->methods->goTo(wa, n);
}

u16 dbf_go_top(WorkArea* wa) {
  wa->top = 1;
  wa->bottom = 0;
  if (u16 status = wa->methods->goTo(wa, 1)) return status;
  return wa->methods->skipFilter(wa, 1);
}

u16 dbf_go_bottom(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (a->shared) a->recCount = count_from_size(a);
  wa->top = 0;
  wa->bottom = 1;
  if (u16 status = wa->methods->goTo(wa, a->recCount)) return status;
  return wa->methods->skipFilter(wa, -1);
}

u16 dbf_skip_raw(WorkArea* wa, i32 count) {
  DbfArea* a = dbf(wa);
  if (count == 0) {
    const u32 bof = a->bof, eof = a->eof;
    // The phantom record stays the phantom record, even when another
    // process has appended since.
    const u16 status = wa->methods->goTo(wa, a->positioned ? a->recNo : 0);
    a->bof = bof;
    a->eof = eof;
    return status;
  }
  const i64 target = static_cast<i64>(a->recNo) + count;
  return method<&MethodTable::goTo, dbf_go_to>(wa, target < 1 || target > 0xFFFFFFFFll ? 0 : static_cast<u32>(target));
}

namespace {

// Flattened: a skip of the plain table runs its raw skip, goTo and goCold
// inline.
[[gnu::flatten, gnu::noinline]] u16 skip_chain(WorkArea* wa, i32 count) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  wa->top = wa->bottom = 0;
  if (count == 0 || settings.logical[SET_DELETED] || wa->filterBlock) return dbf_super.skip(wa, count);
  u16 status = method<&MethodTable::skipRaw, dbf_skip_raw>(wa, count);
  if (status == 0 && wa->bof && count < 0) {
    status = wa->methods->goTop(wa);
    wa->bof = 1;
  }
  // A table without records is at both ends whichever way it is skipped.
  if (count < 0) {
    if (a->positioned) wa->eof = 0;
  } else if (a->recCount > 0) {
    wa->bof = 0;
  }
  return status;
}

}  // namespace

// The commonest skip, forward to a record that exists in a table whose
// moves are all its own, with nothing to run on the way: no relation
// waiting or set, no filter, deleted records shown, the record cold, no
// hook on positioning.  It ends where skip_chain would (a shared table
// counts again only past the end), without the chain's frame.
u16 dbf_skip(WorkArea* wa, i32 count) {
  DbfArea* a = dbf(wa);
  const MethodTable* m = wa->methods;
  const u64 target = static_cast<u64>(a->recNo) + static_cast<u32>(count);
  if (count > 0 && target <= a->recCount && !a->pendingRel && !a->relations && !wa->filterBlock && !a->hot &&
      !settings.logical[SET_DELETED] && !a->hooks[HOOK_POSITIONED - 1] && m->skipRaw == dbf_skip_raw &&
      m->goTo == dbf_go_to && m->goCold == dbf_go_cold) {
    wa->top = wa->bottom = 0;
    a->found = 0;
    a->recNo = static_cast<u32>(target);
    a->positioned = 1;
    a->eof = a->bof = 0;
    a->loaded = 0;
    return 0;
  }
  return skip_chain(wa, count);
}

u16 dbf_bof(WorkArea* wa, u16* out) {
  if (u16 status = pending_relation(dbf(wa))) return status;
  *out = wa->bof != 0;
  return 0;
}

u16 dbf_eof(WorkArea* wa, u16* out) {
  if (u16 status = pending_relation(dbf(wa))) return status;
  *out = wa->eof != 0;
  return 0;
}

u16 dbf_found(WorkArea* wa, u16* out) {
  if (u16 status = pending_relation(dbf(wa))) return status;
  *out = wa->found != 0;
  return 0;
}

u16 dbf_rec_no(WorkArea* wa, Item* out) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  if (out->type == T_LONG) out->v.l = static_cast<i32>(a->recNo);
  else if (out->type == T_DOUBLE) out->v.d = a->recNo;
  return 0;
}

u16 dbf_rec_count(WorkArea* wa, u32* out) {
  DbfArea* a = dbf(wa);
  if (a->shared) a->recCount = count_from_size(a);
  *out = a->recCount;
  return 0;
}

u16 dbf_append(WorkArea* wa, u16 releaseLocks) {
  DbfArea* a = dbf(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (a->readOnly) return dbf_error(a, 39, 1025, 0, 0, a->tableName);
  a->pendingRel = nullptr;
  bool header_locked = false;
  if (a->shared) {
    if (a->lockCount && releaseLocks) release_record_locks(a);
    for (u16 tries = 1;; ++tries) {
      // The next record number is only ours while the header lock is held.
      header_locked = lock_header(a);
      if (header_locked) {
        a->recCount = count_from_size(a);
        const u32 n = a->recCount + 1;
        if (a->fileLocked || in_lock_list(a, n)) break;
        if (try_lock_record(a, n)) break;
        unlock_header(a);
        header_locked = false;
      }
      const u16 status = dbf_error(a, 40, 1024, EF_CANRETRY | EF_CANDEFAULT, file_last_error(), a->tableName);
      // Retry, or stop: a defaulted failure is still a failure to the
      // caller, who must not go on writing into the record it is on.
      if (status != 1) return status ? status : 1;
      (void)tries;
    }
  }
  if (!fits(a, a->recCount + 1)) {
    if (header_locked) unlock_header(a);
    const u16 status = dbf_error(a, 24, kWriteError, 0, 0, a->tableName);
    return status ? status : 1;
  }
  std::memset(a->buffer, ' ', a->recordLen);
  a->loaded = 1;
  a->recCount += 1;
  a->recNo = a->recCount;
  a->headerStale = 1;
  a->hot = 1;
  a->appended = 1;
  a->positioned = 1;
  a->isDeleted = 0;
  a->eof = a->bof = a->found = 0;
  u16 status = 0;
  if (a->shared) {
    // Written at once, so that other processes see the file grow.
    status = write_record(a);
    unlock_header(a);
  }
  run_hook(a, HOOK_APPENDED);
  return status;
}

namespace {

// Sets or clears the deletion mark of the current record (none on the
// phantom record).
u16 mark_deleted(WorkArea* wa, bool deleted) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  if (u16 status = ensure_loaded(a)) return status;
  if (!a->positioned) return 0;
  if (!a->hot)
    if (u16 status = wa->methods->goHot(wa)) return status;
  a->buffer[0] = deleted ? '*' : ' ';
  a->isDeleted = deleted;
  if (deleted) run_hook(a, HOOK_DELETED);
  return 0;
}

}  // namespace

u16 dbf_delete_rec(WorkArea* wa) { return mark_deleted(wa, true); }

u16 dbf_recall(WorkArea* wa) { return mark_deleted(wa, false); }

u16 dbf_deleted(WorkArea* wa, u16* out) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  if (u16 status = ensure_loaded(a)) return status;
  *out = a->isDeleted != 0;
  return 0;
}

u16 dbf_get_rec(WorkArea* wa, u8** out) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  if (u16 status = ensure_loaded(a)) return status;
  *out = a->buffer;
  return 0;
}

u16 dbf_put_rec(WorkArea* wa, u8* buffer) {
  DbfArea* a = dbf(wa);
  if (!a->positioned) return 0;  // the phantom record is never written
  if (!a->hot)
    if (u16 status = wa->methods->goHot(wa)) return status;
  std::memcpy(a->buffer, buffer, a->recordLen);
  a->loaded = 1;
  a->isDeleted = a->buffer[0] == '*';
  return 0;
}

}  // namespace xbr
