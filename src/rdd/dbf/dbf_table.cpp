// A table as a whole: opening and creating its files, closing them, writing
// pending data and committing it, packing and zapping, and the information
// codes.
//
// Header and commit policy: the header is rewritten only when it is stale
// (records were written or appended), at flush and at close; an exclusive
// table then also gets its end mark and is cut after it.  A shared table's
// record count is taken from the file size under the header lock, since
// other processes append to it.
#include <cstring>

#include "convert/dates.h"
#include "core/memory.h"
#include "core/settings.h"
#include "rdd/dbf/dbf_area.h"
#include "rdd/table_hooks.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

u64 table_cache_bytes = kDefaultTableCache;

namespace {

constexpr u16 kOpenTable = 1001;
constexpr u16 kCreateTable = 1004;
constexpr u16 kNeedsExclusive = 1023;
constexpr u16 kReadOnly = 1025;

}  // namespace

u16 open_file(DbfArea* a, const char* name, const char* ext, u16 mode, u16 subcode, Handle* out, char** full) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.flags = EF_CANRETRY | EF_CANDEFAULT;
  d.subcode = subcode;
  for (;;) {
    const Handle h = open_search(name, ext, mode, nullptr, &d);
    if (h != platform::INVALID_HANDLE_VALUE) {
      *out = h;
      mem_free(*full);
      *full = mem_strndup(file_layer.candidate, static_cast<u32>(std::strlen(file_layer.candidate)));
      return 0;
    }
    // The candidate name is the file layer's buffer: the report gets a copy.
    char reported[FILE_NAME_SIZE];
    std::strcpy(reported, file_layer.candidate);
    d.filename = reported;
    const u16 status = a->methods->error(a, &d);
    if (status != 1) return status ? status : 1;
  }
}

void derived_alias(const char* file, char* out) {
  char name[SPLIT_PART_SIZE];
  split_path(file, nullptr, nullptr, name, nullptr);
  std::size_t n = std::strlen(name);
  if (n > 58) n = 58;
  std::memcpy(out, name, n);
  out[n] = 0;
}

void take_pending_hooks(DbfArea* a) {
  for (u16 k = 0; k < kHookCount; ++k) {
    if (a->hooks[k]) pool_release(a->hooks[k]);
    a->hooks[k] = pending_table_hooks[k];
    pending_table_hooks[k] = nullptr;
  }
}

namespace {

void close_files(DbfArea* a) {
  if (a->table != platform::INVALID_HANDLE_VALUE) {
    page_cache_close(&a->cache);
    file_close(a->table);
    a->table = platform::INVALID_HANDLE_VALUE;
  }
  if (a->memo != platform::INVALID_HANDLE_VALUE) {
    file_close(a->memo);
    a->memo = platform::INVALID_HANDLE_VALUE;
  }
}

// Ready to move: a record buffer, the cache of an exclusive table, and the
// area on the phantom record until it is first positioned.
void start_records(DbfArea* a) {
  mem_free(a->buffer);
  a->buffer = static_cast<u8*>(mem_alloc(a->recordLen));
  // A shared table's cache stays inactive: every transfer goes to the file.
  page_cache_open(&a->cache, a->table, kTablePageSize, a->shared ? 0 : table_cache_bytes);
  a->recNo = a->recCount + 1;
  a->positioned = 0;
  a->eof = a->bof = 1;
  std::memset(a->buffer, ' ', a->recordLen);
  a->loaded = 1;
}

u16 commit(DbfArea* a) {
  u16 status = 0;
  // A sync the system refuses is the write error with its code: what was
  // written may not be on the disk.
  if (a->tableWritten) {
    if (!page_cache_flush(&a->cache)) status = dbf_error(a, 24, 1011, 0, file_last_error(), a->tableName);
    if (!file_commit(a->table) && status == 0) status = dbf_error(a, 24, 1011, 0, file_last_error(), a->tableName);
    if (status == 0) a->tableWritten = 0;
  }
  if (a->memoWritten && a->memo != platform::INVALID_HANDLE_VALUE) {
    if (!file_commit(a->memo)) {
      if (status == 0) status = dbf_error(a, 24, 1011, 0, file_last_error(), a->memoName);
    } else {
      a->memoWritten = 0;
    }
  }
  return status;
}

// The header of a stale table, and for an exclusive one (or at close) the
// end mark with the file cut after it.
u16 rewrite_header(DbfArea* a, bool with_mark) {
  const bool locked = a->shared && lock_header(a);
  if (a->shared) a->recCount = count_from_size(a);
  u16 status = 0;
  if (with_mark && !a->shared) status = write_end_mark(a);
  if (status == 0) status = write_header(a);
  if (status == 0 && with_mark && a->shared) status = write_end_mark(a);
  if (locked) unlock_header(a);
  return status;
}

}  // namespace

u16 dbf_new_area(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  if (u16 status = dbf_super.newArea(wa)) return status;
  a->table = a->memo = platform::INVALID_HANDLE_VALUE;
  a->recordLen = 1;
  return 0;
}

u16 dbf_struct_size(WorkArea*, u16* out) {
  *out = sizeof(DbfArea);
  return 0;
}

u16 dbf_sys_name(WorkArea*, char* buffer) {
  std::strcpy(buffer, "DBF");
  return 0;
}

u16 dbf_open(WorkArea* wa, OpenInfo* info) {
  DbfArea* a = dbf(wa);
  const char* given_alias = info->alias;
  char alias[60];
  if (!given_alias) {
    derived_alias(info->fileName, alias);
    info->alias = alias;
  }
  a->shared = info->shared != 0;
  a->readOnly = info->readOnly != 0;
  u16 mode = FO_SEARCH | FO_TABLE | (a->shared ? FO_SHARED : FO_DENYREAD);
  if (!a->readOnly) mode |= FO_READWRITE;
  u16 status = open_file(a, info->fileName, ".dbf", mode, kOpenTable, &a->table, &a->tableName);
  if (status == 0) status = read_header(a);
  if (status == 0 && a->hasMemo) status = open_memo(a, a->tableName);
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

u16 dbf_create(WorkArea* wa, OpenInfo* info) {
  DbfArea* a = dbf(wa);
  const char* given_alias = info->alias;
  char alias[60];
  if (!given_alias) {
    derived_alias(info->fileName, alias);
    info->alias = alias;
  }
  a->shared = info->shared != 0;
  a->readOnly = 0;
  // Nothing is created for a description the file cannot hold, nor for an
  // alias that cannot be registered.
  u16 status = validate_fields(a);
  if (status == 0) status = dbf_super.create(wa, info);
  bool created = false;
  if (status == 0) {
    status = open_file(a, info->fileName, ".dbf", FO_SEARCH | FO_CREATE | FO_TABLE | FO_READWRITE, kCreateTable,
                       &a->table, &a->tableName);
    created = status == 0;
  }
  if (status == 0) status = write_new_file(a);
  if (status == 0 && a->hasMemo) status = create_memo(a, a->tableName);
  if (status == 0) {
    start_records(a);
    status = wa->methods->goTop(wa);
  } else {
    // Only a file this call made is removed: a failure to create leaves
    // whatever had that name alone.
    wa->methods->close(wa);
    if (created) file_delete(a->tableName);
  }
  info->alias = given_alias;
  return status;
}

u16 dbf_close(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  wa->methods->clearRel(wa);
  u16 status = 0;
  // A close entered again while it writes (an error raised there ends the
  // run, whose shutdown closes every table) only lets the files go.
  const bool writing = !a->in_close;
  a->in_close = 1;
  if (writing && a->table != platform::INVALID_HANDLE_VALUE) {
    if (a->buffer) status = wa->methods->goCold(wa);
    dbf_unlock(wa, 0);
    if (a->headerStale && a->buffer) {
      const u16 s = rewrite_header(a, true);
      if (status == 0) status = s;
    }
    const u16 s = commit(a);
    if (status == 0) status = s;
  }
  close_files(a);
  mem_free(a->fieldOffsets);
  a->fieldOffsets = nullptr;
  mem_free(a->buffer);
  a->buffer = nullptr;
  a->loaded = a->hot = 0;
  release_record_locks(a);
  // Hook 2 sees a closed table: any field access from it is refused.
  a->closing = 1;
  run_hook(a, HOOK_CLOSED);
  dbf_super.close(wa);
  // Every relation into this table is gone with the close: a positioning
  // still pending would name a freed relation if the table stayed open.
  a->pendingRel = nullptr;
  return status;
}

u16 dbf_release(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  close_files(a);
  mem_free(a->fieldOffsets);
  a->fieldOffsets = nullptr;
  mem_free(a->buffer);
  a->buffer = nullptr;
  mem_free(a->lockList);
  a->lockList = nullptr;
  for (u16 k = 0; k < kHookCount; ++k) {
    if (a->hooks[k]) pool_release(a->hooks[k]);
    a->hooks[k] = nullptr;
  }
  mem_free(a->tableName);
  mem_free(a->memoName);
  a->tableName = a->memoName = nullptr;
  return dbf_super.release(wa);
}

u16 dbf_flush(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (a->headerStale)
    if (u16 status = rewrite_header(a, !a->shared)) return status;
  return commit(a);
}

u16 dbf_pack(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  if (a->shared) return dbf_error(a, 37, kNeedsExclusive, 0, 0, a->tableName);
  if (a->readOnly) return dbf_error(a, 39, kReadOnly, 0, 0, a->tableName);
  if (u16 status = wa->methods->goCold(wa)) return status;
  a->headerStale = 1;
  u32 kept = 0;
  for (u32 n = 1; n <= a->recCount; ++n) {
    if (u16 status = wa->methods->goTo(wa, n)) return status;
    if (u16 status = read_record(a)) return status;
    if (a->isDeleted) continue;
    ++kept;
    if (n != kept) {
      a->recNo = kept;
      if (u16 status = write_record(a)) return status;
      a->tableWritten = 1;
    }
  }
  a->recCount = kept;
  // The file is cut at once: what was packed away is gone.
  if (u16 status = write_end_mark(a)) return status;
  if (u16 status = write_header(a)) return status;
  return wa->methods->goTo(wa, 1);
}

u16 dbf_zap(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  if (a->shared) return dbf_error(a, 37, kNeedsExclusive, 0, 0, a->tableName);
  if (a->readOnly) return dbf_error(a, 39, kReadOnly, 0, 0, a->tableName);
  if (u16 status = wa->methods->goCold(wa)) return status;
  a->recCount = 0;
  if (u16 status = wa->methods->goTo(wa, 0)) return status;
  a->headerStale = 1;
  if (a->hasMemo)
    if (u16 status = zap_memo(a)) return status;
  if (u16 status = write_end_mark(a)) return status;
  return write_header(a);
}

u16 dbf_info(WorkArea* wa, u16 what, Item* out) {
  if (what == 9) {
    push_string(".dbf", 4);
    pop_into(*out);
    return 0;
  }
  if (!wa) return 1;
  DbfArea* a = dbf(wa);
  switch (what) {
    case 1:
    case 2: set_logical(*out, true); return 0;
    case 3: set_long(*out, static_cast<i32>(a->headerLen), 10); return 0;
    case 4: {
      const u16 year = static_cast<u16>(1900 + a->header[1]);
      set_date(*out, static_cast<u32>(DateFromYMD(a->header[3], a->header[2], year)));
      return 0;
    }
    case 7: set_long(*out, static_cast<i32>(a->recordLen), 10); return 0;
    case 10:  // the table file's full name
      if (!a->tableName) return dbf_super.info(wa, what, out);
      push_cstring(a->tableName);
      pop_into(*out);
      return 0;
    case 8: {
      new_array(a->lockCount);
      Item* list = pool_alloc(&return_item());
      for (u16 i = 0; i < a->lockCount; ++i) {
        Item n;
        set_long(n, static_cast<i32>(a->lockList[i]), 10);
        array_put(*list, i + 1u, n);
      }
      *out = *list;
      pool_release(list);
      return 0;
    }
    case 20: set_logical(*out, a->fileLocked != 0); return 0;
    case 23: set_long(*out, static_cast<i32>(a->table), 10); return 0;
    case 31: set_long(*out, a->lockCount, 10); return 0;
    case 32: set_logical(*out, a->loaded != 0); return 0;
    case 36: set_logical(*out, a->shared != 0); return 0;
    case 101:
      push_string("3.19", 4);
      pop_into(*out);
      return 0;
    default:
      return dbf_super.info(wa, what, out);
  }
}

}  // namespace xbr
