// Locks of a shared table as session advisory locks on the server, keyed
// by the table's lock key: record n is the pair (key, n) held exclusively
// together with (key, 0) held shared; the file lock is (key, 0) held
// exclusively, so it and other sessions' record locks exclude each other.
// The open mode is the single-number lock (key), shared for a shared open
// and exclusive for an exclusive one.  Every lock is a try: a lock that is
// not granted says so at once, and the caller's retry rules apply, as for
// the byte-range locks of DBF tables.  An exclusive table takes no record
// or file locks and reports every one granted.
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "rdd/pgsql/pg_area.h"

namespace xbr {

namespace {

// A statement on the lock key and a record number answering one logical.
u16 ask(PgArea* a, const char* name, const char* sql, u32 n, bool* answer) {
  char key[16], number[12];
  std::snprintf(key, sizeof key, "%d", a->lockKey);
  std::snprintf(number, sizeof number, "%u", n);
  const char* values[] = {key, number};
  u16 status = 0;
  PgRows* rows = run(a, name, sql, 2, values, nullptr, nullptr, "LOCK", 41, &status);
  if (!rows) return status;
  *answer = pg_row_count(rows) > 0 && pg_value(rows, 0, 0)[0] == 't';
  pg_clear(rows);
  return 0;
}

u16 try_record(PgArea* a, u32 n, bool* granted) {
  *granted = false;
  if (a->lockCount == 0xFFFF) return 0;
  if (u16 s = ask(a, "lockrec",
                  "SELECT CASE WHEN pg_try_advisory_lock_shared($1::int, 0) THEN CASE WHEN "
                  "pg_try_advisory_lock($1::int, $2::int) THEN true ELSE NOT pg_advisory_unlock_shared($1::int, 0) "
                  "END ELSE false END",
                  n, granted))
    return s;
  if (*granted) lock_list_add(a, n);
  return 0;
}

u16 unlock_record(PgArea* a, u32 n) {
  bool ignored = false;
  return ask(a, "unlockrec",
             "SELECT pg_advisory_unlock($1::int, $2::int) AND pg_advisory_unlock_shared($1::int, 0)", n, &ignored);
}

u16 try_file(PgArea* a, bool* granted) {
  return ask(a, "lockfile", "SELECT pg_try_advisory_lock($1::int, 0) OR $2::int < 0", 0, granted);
}

u16 unlock_file(PgArea* a) {
  bool ignored = false;
  return ask(a, "unlockfile", "SELECT pg_advisory_unlock($1::int, 0) OR $2::int < 0", 0, &ignored);
}

// After a lock the record is read afresh: another process may have changed
// it before the lock was granted.  A changed record is written first.
u16 reread(PgArea* a, u32 locked) {
  if (!a->positioned) return a->methods->goTo(a, a->recNo);
  if (locked != a->recNo) return 0;
  if (u16 status = a->methods->goCold(a)) return status;
  return refetch(a);
}

}  // namespace

u16 take_open_lock(PgArea* a, bool exclusive, bool* granted) {
  return ask(a, nullptr,
             exclusive ? "SELECT pg_try_advisory_lock($1::bigint) OR $2::int < 0"
                       : "SELECT pg_try_advisory_lock_shared($1::bigint) OR $2::int < 0",
             0, granted);
}

void pg_release_locks(PgArea* a) {
  for (u16 i = a->lockCount; i-- > 0;) unlock_record(a, a->lockList[i]);
  mem_free(a->lockList);
  a->lockList = nullptr;
  a->lockCount = a->lockCapacity = 0;
}

u16 lock_new_record(PgArea* a, u32* n, bool* granted) {
  *granted = false;
  PgText sql{};
  const bool plain = a->fileLocked != 0;
  if (plain) {
    text_add(&sql, "INSERT INTO ");
    text_add(&sql, a->qualified);
    text_add(&sql, " (\"xbr$deleted\") SELECT false WHERE $1::int IS NOT NULL AND $2::text IS NOT NULL");
  } else {
    text_add(&sql,
             "WITH l AS (SELECT pg_try_advisory_lock_shared($1::int, 0) AS ok), "
             "n AS (SELECT nextval(pg_get_serial_sequence($2, 'xbr$recno')) AS r FROM l WHERE ok), "
             "k AS (SELECT r FROM n WHERE pg_try_advisory_lock($1::int, r::int)) INSERT INTO ");
    text_add(&sql, a->qualified);
    text_add(&sql, " (\"xbr$recno\") SELECT r FROM k");
  }
  text_add(&sql, " RETURNING \"xbr$recno\"");
  char key[16];
  std::snprintf(key, sizeof key, "%d", a->lockKey);
  const char* values[] = {key, a->qualified};
  u16 status = 0;
  PgRows* rows = run(a, plain ? "appendplain" : "append", text_c(&sql), 2, values, nullptr, nullptr, "INSERT", 24,
                     &status);
  text_free(&sql);
  if (!rows) return status;
  if (pg_row_count(rows) > 0) {
    *n = static_cast<u32>(std::strtoull(pg_value(rows, 0, 0), nullptr, 10));
    *granted = true;
    if (!plain) lock_list_add(a, *n);
  }
  pg_clear(rows);
  return 0;
}

u16 pg_lock(WorkArea* wa, LockInfo* info) {
  PgArea* a = pga(wa);
  if (info->method == 1 || info->method == 2) {
    if (u16 status = pending_relation(a)) return status;
    const u32 n = info->record ? info->record : a->recNo;
    if (a->shared && n > a->recCount) {
      u16 status = 0;
      a->recCount = last_record(a, &status);
      if (status) return status;
    }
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
        if (a->lockList[i] != n) unlock_record(a, a->lockList[i]);
      a->lockList[0] = n;
      a->lockCount = 1;
      return 0;
    }
    if (info->method == 1)
      if (u16 status = pg_unlock(wa, 0)) return status;
    bool granted = false;
    if (u16 status = try_record(a, n, &granted)) return status;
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
      pg_release_locks(a);
    }
    bool granted = false;
    if (u16 status = try_file(a, &granted)) return status;
    a->fileLocked = granted;
    info->result = granted;
    return granted ? reread(a, a->recNo) : 0;
  }
  return 0;
}

u16 pg_unlock(WorkArea* wa, u32 record) {
  PgArea* a = pga(wa);
  if (!a->shared) return 0;
  if (a->lockCount == 0) {
    // Releasing one record leaves the file lock alone.
    if (!a->fileLocked || record != 0) return 0;
    if (u16 status = wa->methods->goCold(wa)) return status;
    a->fileLocked = 0;
    return unlock_file(a);
  }
  // A changed record is written while its lock is still held.
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (record == 0) {
    pg_release_locks(a);
  } else if (in_lock_list(a, record)) {
    lock_list_remove(a, record);
    return unlock_record(a, record);
  }
  return 0;
}

}  // namespace xbr
