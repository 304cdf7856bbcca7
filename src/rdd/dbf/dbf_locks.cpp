// Locks of a shared table: the header lock that serialises appends and
// header rewrites, record locks, and the file lock.
//
// All are byte-range locks of the table's handle (docs/dbf-format.md has the
// offsets).  The file lock's range covers every record lock byte, so a file
// lock and another process's record locks exclude each other; this area
// never takes a record byte inside its own file lock.  An exclusive table
// takes no locks at all and reports every lock as granted.
#include "console/error_output.h"
#include "core/idle.h"
#include "core/memory.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "rdd/dbf/dbf_area.h"

namespace xbr {

void lock_list_add(DbfArea* a, u32 n) {
  if (a->lockCount == a->lockCapacity) {
    const u16 capacity = static_cast<u16>(a->lockCapacity ? (a->lockCapacity < 0x8000 ? a->lockCapacity * 2 : 0xFFFF) : 8);
    a->lockList = static_cast<u32*>(mem_realloc(a->lockList, capacity * static_cast<u32>(sizeof(u32))));
    a->lockCapacity = capacity;
  }
  a->lockList[a->lockCount++] = n;
}

void lock_list_remove(DbfArea* a, u32 n) {
  for (u16 i = 0; i < a->lockCount; ++i) {
    if (a->lockList[i] != n) continue;
    for (u16 j = i + 1; j < a->lockCount; ++j) a->lockList[j - 1] = a->lockList[j];
    --a->lockCount;
    return;
  }
}

namespace {

void unlock_record_byte(DbfArea* a, u32 n) { file_lock(a->table, kRecordLockBase + n, 1, 1); }

// After a lock the record is read afresh: another process may have changed
// it before the lock was granted.  A changed record is written first.
u16 reread(DbfArea* a, u32 locked) {
  if (!a->positioned) return a->methods->goTo(a, a->recNo);
  if (locked != a->recNo) return 0;
  if (u16 status = a->methods->goCold(a)) return status;
  a->loaded = 0;
  return 0;
}

}  // namespace

bool lock_range_waiting(Handle h, u32 offset) {
  for (u32 attempt = 0;; ++attempt) {
    if (file_lock(h, offset, 1, 0)) return true;
    // Only a lock another handle holds is waited for.
    if (file_last_error() != platform::ERROR_LOCK_VIOLATION) return false;
    dispatch_idle_event(EVENT_IDLE);
    platform::Sleep(attempt < 10 ? 0 : 1);
  }
}

bool lock_header(DbfArea* a) { return !a->shared || lock_range_waiting(a->table, kHeaderLockOffset); }

void unlock_header(DbfArea* a) {
  if (a->shared) file_lock(a->table, kHeaderLockOffset, 1, 1);
}

bool in_lock_list(const DbfArea* a, u32 n) {
  for (u16 i = 0; i < a->lockCount; ++i)
    if (a->lockList[i] == n) return true;
  return false;
}

bool try_lock_record(DbfArea* a, u32 n) {
  if (a->lockCount == 0xFFFF || !file_lock(a->table, kRecordLockBase + n, 1, 0)) return false;
  lock_list_add(a, n);
  return true;
}

// Released in the reverse order of locking.
void release_record_locks(DbfArea* a) {
  for (u16 i = a->lockCount; i-- > 0;) unlock_record_byte(a, a->lockList[i]);
  mem_free(a->lockList);
  a->lockList = nullptr;
  a->lockCount = a->lockCapacity = 0;
}

u16 dbf_lock(WorkArea* wa, LockInfo* info) {
  DbfArea* a = dbf(wa);
  if (info->method == 1 || info->method == 2) {
    if (u16 status = pending_relation(a)) return status;
    const u32 n = info->record ? info->record : a->recNo;
    if (a->shared && n > a->recCount) a->recCount = count_from_size(a);
    // Nothing to lock: no such record, or the phantom record.
    if (n == 0 || n > a->recCount) {
      info->result = 0;
      return 0;
    }
    if (!a->shared || (a->fileLocked && info->method == 2)) {
      info->result = 1;
      return 0;
    }
    if (in_lock_list(a, n)) {
      // Held already: method 1 still lets every other lock go.
      info->result = 1;
      if (info->method != 1 || a->lockCount == 1) return 0;
      if (u16 status = wa->methods->goCold(wa)) return status;
      for (u16 i = a->lockCount; i-- > 0;)
        if (a->lockList[i] != n) unlock_record_byte(a, a->lockList[i]);
      a->lockList[0] = n;
      a->lockCount = 1;
      return 0;
    }
    bool granted;
    if (info->method == 1) {
      if (a->fileLocked)
        if (u16 status = dbf_unlock(wa, 0)) return status;
      granted = file_lock(a->table, kRecordLockBase + n, 1, 0);
      if (granted) {
        if (u16 status = dbf_unlock(wa, 0)) {
          unlock_record_byte(a, n);
          return status;
        }
        lock_list_add(a, n);
      }
    } else {
      granted = try_lock_record(a, n);
    }
    info->result = granted;
    return granted ? reread(a, n) : 0;
  }
  if (info->method == 3) {
    if (!a->shared || a->fileLocked) {
      info->result = 1;
      return 0;
    }
    if (u16 status = pending_relation(a)) return status;
    if (a->lockCount) {
      if (u16 status = wa->methods->goCold(wa)) return status;
      release_record_locks(a);
    }
    a->fileLocked = file_lock(a->table, kFileLockOffset, kFileLockLength, 0);
    info->result = a->fileLocked;
    return a->fileLocked ? reread(a, a->recNo) : 0;
  }
  return 0;
}

u16 dbf_unlock(WorkArea* wa, u32 record) {
  DbfArea* a = dbf(wa);
  if (!a->shared) return 0;
  if (a->lockCount == 0) {
    // Releasing one record leaves the file lock alone.
    if (!a->fileLocked || record != 0) return 0;
    if (u16 status = wa->methods->goCold(wa)) return status;
    file_lock(a->table, kFileLockOffset, kFileLockLength, 1);
    a->fileLocked = 0;
    return 0;
  }
  // A changed record is written while its lock is still held.
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (record == 0) {
    release_record_locks(a);
  } else if (in_lock_list(a, record)) {
    unlock_record_byte(a, record);
    lock_list_remove(a, record);
  }
  return 0;
}

}  // namespace xbr
