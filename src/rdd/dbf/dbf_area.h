// The "DBF" driver's workarea and the routines its operations share.
//
// A DbfArea is the WorkArea of one open table followed by the state of its
// DBF file (docs/dbf-format.md has the bytes), its record buffer, its locks
// and, when the table has memo fields, its DBT file.  The operations are
// spread over the files of this folder by what they do:
//   dbf_format.cpp      header and descriptors, field values to and from text
//   dbf_records.cpp     reading and writing records, the hot/cold buffer,
//                       positioning, append, delete and recall
//   dbf_locks.cpp       the header lock, record locks and the file lock
//   dbf_table.cpp       open, create, close, flush, pack, zap, info
//   dbt_memo.cpp        memo values in the DBT file
//   dbf_relations.cpp   positioning as the child of a relation, record copies
//   dbf_driver.cpp      the MethodTable
//
// Record buffer invariant: hot implies loaded (a changed record is never
// dropped unwritten); positioned is 0 exactly on the phantom record, whose
// buffer is all blanks.
#pragma once

#include "core/types.h"
#include "os/file_layer.h"
#include "os/page_cache.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"

namespace xbr {

// Lock bytes lie far beyond any real data, so that they never block a read.
inline constexpr u32 kHeaderLockOffset = 1000000000u;  // also the memo lock in the DBT file
inline constexpr u32 kRecordLockBase = 1000000000u;     // record n: base + n
inline constexpr u32 kFileLockOffset = 1000000001u;
inline constexpr u32 kFileLockLength = 1000000000u;

// A table may not grow past this many bytes: the lock bytes must stay
// beyond every record, and offsets stay exact in 32-bit readers.
inline constexpr u64 kMaxTableBytes = 0x7FFFFFFFull;

inline constexpr u32 kDbfHeaderSize = 32;
inline constexpr u32 kDescriptorSize = 32;
inline constexpr u16 kMaxFields = 2046;  // 32 × 2046 + 34 still fits the u16 header length
inline constexpr u8 kVersionPlain = 0x03;
inline constexpr u8 kVersionMemo = 0x83;
inline constexpr u8 kEndOfFile = 0x1A;

inline constexpr u16 kHookCount = 8;
enum TableHook : u16 {
  HOOK_OPENED = 1,
  HOOK_CLOSED = 2,
  HOOK_APPENDED = 3,
  HOOK_CHANGED = 4,
  HOOK_DELETED = 5,
  HOOK_READ = 6,
  HOOK_WRITTEN = 7,
  HOOK_POSITIONED = 8,
};

// Bytes of record cache an exclusive table gets (DBCACHE changes it for the
// tables opened afterwards); shared tables read and write the file directly.
inline constexpr u64 kDefaultTableCache = 4u << 20;
inline constexpr u32 kTablePageSize = 8192;
extern u64 table_cache_bytes;

struct Relation;

struct DbfArea : WorkArea {
  u8 header[kDbfHeaderSize];  // the file header as last read or written
  u16* fieldOffsets;          // offset of each field in the record
  u32 headerLen;
  u32 recordLen;              // 1 while fields are being added
  u32 recCount;               // records as last known
  u32 recNo;                  // recCount + 1 on the phantom record
  Handle table;               // the DBF file, INVALID_HANDLE_VALUE when closed
  u32 hasMemo;
  Handle memo;                // the DBT file, INVALID_HANDLE_VALUE when closed
  u32 shared;
  u32 readOnly;
  u32 positioned;             // recNo names an existing record
  u32 isDeleted;              // deletion mark of the buffered record
  u32 fileLocked;
  u32* lockList;              // record numbers held locked, in locking order
  u16 lockCount;
  u16 lockCapacity;
  u32 headerStale;            // records written or appended since the header was
  u32 hot;                    // the buffer holds changes not yet written
  u32 appended;               // the buffered record was appended and not yet written
  u8* buffer;                 // recordLen bytes
  u32 loaded;                 // the buffer holds the current record
  Relation* pendingRel;       // relation whose positioning is still to be done
  u32 tableWritten;           // written since the last commit
  u32 memoWritten;
  Item* hooks[kHookCount];    // pool Items of the hook blocks, or null
  u32 closing;                // between the release of the buffers and the end of close
  u32 in_close;               // close has begun
  char* tableName;            // full name of the DBF file, for error reports
  char* memoName;             // full name of the DBT file, or null
  PageCache cache;            // exclusive tables only
};

// The driver's super table: the operations "DBF" inherits, through which
// its overrides reach the defaults.
extern MethodTable dbf_super;

inline DbfArea* dbf(WorkArea* wa) { return static_cast<DbfArea*>(wa); }
inline u64 record_offset(const DbfArea* a, u32 n) {
  return a->headerLen + static_cast<u64>(n - 1) * a->recordLen;
}

// Raises a driver error through the area's error operation (severity 2,
// subsystem the driver's name) and answers that operation's result.
u16 dbf_error(DbfArea* a, u16 gencode, u16 subcode, u16 flags, u16 oscode, const char* file);

// Evaluates hook k (1 to 8) when the area has one.
void run_hook(DbfArea* a, u16 k);

// dbf_format.cpp
u16 read_header(DbfArea* a);       // open: header and descriptors into the area
u16 write_new_file(DbfArea* a);    // create: header, descriptors, terminator, end mark
u16 write_header(DbfArea* a);      // the 32 header bytes from the area
u16 write_end_mark(DbfArea* a);    // 0x1A after the last record, file cut there
u16 validate_fields(DbfArea* a);   // create: the fields' names, types and widths
u16 dbf_add_field(WorkArea* wa, FieldInfo* info);
u16 dbf_set_field_extent(WorkArea* wa, u16 count);
u16 dbf_get_value(WorkArea* wa, u16 index, Item* value);
u16 dbf_put_value(WorkArea* wa, u16 index, Item* value);

// dbf_records.cpp
u16 read_record(DbfArea* a);
u16 write_record(DbfArea* a);
// Records the file holds by its size (a trailing partial record or mark ignored).
u32 count_from_size(DbfArea* a);
// Both are asked before every value is read or written, so the test is
// inline and only the work behind it is a call.
inline u16 ensure_loaded(DbfArea* a) { return a->loaded ? 0 : read_record(a); }
inline u16 pending_relation(DbfArea* a) { return a->pendingRel ? a->methods->forceRel(a) : 0; }
u16 table_read(DbfArea* a, u64 offset, void* out, u32 count, u32* got);
u16 table_write(DbfArea* a, u64 offset, const void* in, u32 count);
u16 dbf_go_cold(WorkArea* wa);
u16 dbf_go_hot(WorkArea* wa);
u16 dbf_go_to(WorkArea* wa, u32 record);
u16 dbf_go_to_id(WorkArea* wa, Item* id);
u16 dbf_go_top(WorkArea* wa);
u16 dbf_go_bottom(WorkArea* wa);
u16 dbf_skip(WorkArea* wa, i32 count);
u16 dbf_skip_raw(WorkArea* wa, i32 count);
u16 dbf_bof(WorkArea* wa, u16* out);
u16 dbf_eof(WorkArea* wa, u16* out);
u16 dbf_found(WorkArea* wa, u16* out);
u16 dbf_rec_no(WorkArea* wa, Item* out);
u16 dbf_rec_count(WorkArea* wa, u32* out);
u16 dbf_append(WorkArea* wa, u16 releaseLocks);
u16 dbf_delete_rec(WorkArea* wa);
u16 dbf_recall(WorkArea* wa);
u16 dbf_deleted(WorkArea* wa, u16* out);
u16 dbf_get_rec(WorkArea* wa, u8** out);
u16 dbf_put_rec(WorkArea* wa, u8* buffer);

// dbf_locks.cpp
bool lock_header(DbfArea* a);  // waits until granted
void unlock_header(DbfArea* a);
bool lock_range_waiting(Handle h, u32 offset);  // the wait shared by the header and memo locks
bool in_lock_list(const DbfArea* a, u32 n);
// One attempt at record n's lock byte; listed when granted.
bool try_lock_record(DbfArea* a, u32 n);
void release_record_locks(DbfArea* a);
u16 dbf_lock(WorkArea* wa, LockInfo* info);
u16 dbf_unlock(WorkArea* wa, u32 record);

// dbf_table.cpp
// Opens or creates one of the table's files through the file layer's search,
// retrying while the error operation answers retry; the full name of the
// file opened is kept in *full for later error reports.  A failure answers
// the error operation's result, or 1 when it was defaulted.
u16 open_file(DbfArea* a, const char* name, const char* ext, u16 mode, u16 subcode, Handle* out, char** full);
// The alias a table gets without one: the name part of its file name (out
// holds 59 bytes).
void derived_alias(const char* file, char* out);
// The table hooks registered for the next open become the area's.
void take_pending_hooks(DbfArea* a);
u16 dbf_new_area(WorkArea* wa);
u16 dbf_struct_size(WorkArea* wa, u16* out);
u16 dbf_sys_name(WorkArea* wa, char* buffer);
u16 dbf_open(WorkArea* wa, OpenInfo* info);
u16 dbf_create(WorkArea* wa, OpenInfo* info);
u16 dbf_close(WorkArea* wa);
u16 dbf_release(WorkArea* wa);
u16 dbf_flush(WorkArea* wa);
u16 dbf_pack(WorkArea* wa);
u16 dbf_zap(WorkArea* wa);
u16 dbf_info(WorkArea* wa, u16 what, Item* out);

// dbt_memo.cpp
u16 open_memo(DbfArea* a, const char* tableName);
u16 create_memo(DbfArea* a, const char* tableName);
u16 zap_memo(DbfArea* a);
u16 dbf_get_var_len(WorkArea* wa, u16 index, u32* out);
u16 get_memo_value(DbfArea* a, u16 index, Item* value);
u16 put_memo_value(DbfArea* a, u16 index, Item* value);

// dbf_relations.cpp
u16 dbf_child_start(WorkArea* wa, Relation* r);
u16 dbf_child_end(WorkArea* wa, Relation* r);
u16 dbf_child_sync(WorkArea* wa, Relation* r);
u16 dbf_force_rel(WorkArea* wa);
// The list of records an area holds locked (lockList): n taken in, n let go.
void lock_list_add(DbfArea* a, u32 n);
void lock_list_remove(DbfArea* a, u32 n);
// The pending positioning of a child with an order in control: an exact
// seek of the parent's key value (for the drivers with orders).
u16 force_rel_by_seek(WorkArea* wa);
u16 dbf_set_filter(WorkArea* wa, FilterInfo* info);
u16 dbf_trans(WorkArea* wa, TransInfo* info);
u16 dbf_trans_rec(WorkArea* wa, TransInfo* info);
u16 dbf_sort(WorkArea* wa, SortInfo* info);  // dbf_sort.cpp

}  // namespace xbr
