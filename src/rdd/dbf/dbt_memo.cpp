// Memo values in the DBT file beside the table (docs/dbf-format.md).
//
// The file is a run of 512-byte blocks; block 0 holds the next free block
// number.  A memo text starts at a block boundary and ends with two 0x1A
// bytes; the record's 10-byte memo field holds the number of its first
// block.  A text of up to 510 bytes is rewritten in place in the block it
// already has; a longer one is appended at the end of the file, whose
// blocks are never reused otherwise.
//
// Block numbers come from the record and may be anything: a block is used
// only when it lies inside the file (otherwise the value reads empty and a
// write appends), and a text without its end mark ends at the end of the
// file.  A read the system refuses raises the read error (23/1010) with its
// code rather than giving a shorter text.
#include <cstring>

#include "core/memory.h"
#include "rdd/dbf/dbf_area.h"
#include "values/heap.h"

namespace xbr {

namespace {

constexpr u32 kBlock = 512;
constexpr u32 kInPlaceMax = kBlock - 2;  // the text and both end marks in one block
constexpr u16 kReadError = 1010;
constexpr u16 kWriteError = 1011;

u64 block_of_field(const DbfArea* a, u16 index) {
  const u8* p = a->buffer + a->fieldOffsets[index];
  u64 block = 0;
  for (u32 i = 0; i < 10; ++i)
    if (p[i] >= '0' && p[i] <= '9') block = block * 10 + (p[i] - '0');
  return block;
}

void set_block_of_field(DbfArea* a, u16 index, u64 block) {
  u8* p = a->buffer + a->fieldOffsets[index];
  for (u32 i = 10; i-- > 0;) {
    p[i] = block ? static_cast<u8>('0' + block % 10) : ' ';
    block /= 10;
  }
}

u64 memo_size(const DbfArea* a) {
  const u64 size = file_size(a->memo);
  return size == kNoFileSize ? 0 : size;
}

// A usable block: not 0 and starting inside the file.
bool block_inside(const DbfArea* a, u64 block) { return block != 0 && block * kBlock < memo_size(a); }

u16 write_error(DbfArea* a) { return dbf_error(a, 24, kWriteError, 0, file_last_error(), a->memoName); }

bool write_memo_header(DbfArea* a) {
  u8 h[kBlock] = {};
  store_u32(h, 1);
  return file_write_at(a->memo, 0, h, kBlock) == kBlock;
}

// Stores text as a memo: in place when it fits the block the field names,
// else appended at the end of the file.  *block receives the text's block.
u16 write_memo(DbfArea* a, u64 old_block, const char* text, u32 length, u64* block) {
  const bool locked = a->shared && lock_range_waiting(a->memo, kHeaderLockOffset);
  const bool in_place = length <= kInPlaceMax && block_inside(a, old_block);
  bool ok = true;
  u64 start;
  if (in_place) {
    start = old_block * kBlock;
  } else {
    const u64 e = memo_size(a);
    const u32 filler = kBlock - static_cast<u32>(e % kBlock);
    start = e + filler;
    if (start + length + 2 > kMaxTableBytes) {
      ok = false;
    } else {
      // The filler starts with an end mark: a last text another program
      // left without one still ends where it did.
      static const u8 fill[kBlock] = {kEndOfFile};
      ok = file_write_at(a->memo, e, fill, filler) == filler;
    }
  }
  static const u8 marks[2] = {kEndOfFile, kEndOfFile};
  if (ok && in_place) {
    // The text and its marks in one write: a process killed between two
    // writes would leave the old block without an end mark, so that the
    // record's committed memo ran on into the blocks after it.
    u8 whole[kBlock];
    std::memcpy(whole, text, length);
    std::memcpy(whole + length, marks, 2);
    ok = file_write_at(a->memo, start, whole, length + 2) == length + 2;
  } else {
    if (ok) ok = file_write_at(a->memo, start, text, length) == length;
    if (ok) ok = file_write_at(a->memo, start + length, marks, 2) == 2;
  }
  if (ok && !in_place) {
    const u64 end = start + length + 2;
    u8 next[4];
    store_u32(next, static_cast<u32>((end + kBlock - end % kBlock) / kBlock));
    ok = file_write_at(a->memo, 0, next, 4) == 4;
  }
  const u16 os_code = file_last_error();
  if (locked) file_lock(a->memo, kHeaderLockOffset, 1, 1);
  *block = start / kBlock;
  if (!ok) return dbf_error(a, 24, kWriteError, 0, os_code, a->memoName);
  a->memoWritten = 1;
  return 0;
}

}  // namespace

u16 open_memo(DbfArea* a, const char* table_name) {
  // Beside the table that was opened, never found elsewhere on the path.
  u16 mode = FO_FORCEEXT | FO_TABLE | (a->shared ? FO_SHARED : FO_DENYREAD);
  if (!a->readOnly) mode |= FO_READWRITE;
  return open_file(a, table_name, ".dbt", mode, 1002, &a->memo, &a->memoName);
}

u16 create_memo(DbfArea* a, const char* table_name) {
  const u16 status =
      open_file(a, table_name, ".dbt", FO_CREATE | FO_FORCEEXT | FO_TABLE | FO_READWRITE, 1005, &a->memo, &a->memoName);
  // Defaulted: the table stays, without a memo file (memo writes then fail).
  if (status == 1) return 0;
  if (status != 0) return status;
  a->memoWritten = 1;
  if (!write_memo_header(a)) return dbf_error(a, 20, 1005, EF_CANDEFAULT, file_last_error(), a->memoName);
  return 0;
}

u16 zap_memo(DbfArea* a) {
  if (a->memo == platform::INVALID_HANDLE_VALUE) return 0;
  if (!write_memo_header(a) || !file_set_size(a->memo, kBlock)) return write_error(a);
  a->memoWritten = 1;
  return 0;
}

u16 dbf_get_var_len(WorkArea* wa, u16 index, u32* out) {
  DbfArea* a = dbf(wa);
  *out = 0;
  if (u16 status = pending_relation(a)) return status;
  if (a->closing || index >= a->fieldCount) return dbf_error(a, 33, 1020, 0, 0, a->tableName);
  if (u16 status = ensure_loaded(a)) return status;
  if (a->memo == platform::INVALID_HANDLE_VALUE || a->fields[index].type != T_MEMO) return 0;
  const u64 block = block_of_field(a, index);
  if (!block_inside(a, block)) return 0;
  u8 chunk[4096];
  u64 at = block * kBlock;
  u64 length = 0;
  for (;;) {
    const u32 got = file_read_at(a->memo, at, chunk, sizeof chunk);
    // The file ending is the end of the text; a read the system refused is
    // an error, never a shorter text.
    if (got == kTransferFailed) return dbf_error(a, 23, kReadError, 0, file_last_error(), a->memoName);
    if (got == 0) break;
    const void* mark = std::memchr(chunk, kEndOfFile, got);
    if (mark) {
      length += static_cast<const u8*>(mark) - chunk;
      break;
    }
    length += got;
    at += got;
    if (got < sizeof chunk) break;
  }
  *out = length > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<u32>(length);
  return 0;
}

u16 get_memo_value(DbfArea* a, u16 index, Item* value) {
  const u32 length = value->length();
  if (length == 0 || a->memo == platform::INVALID_HANDLE_VALUE) return 0;
  const u64 block = block_of_field(a, index);
  if (!block_inside(a, block)) {
    value->set_length(0);
    return 0;
  }
  char* out = const_cast<char*>(string_text(*value));
  const u32 got = file_read_at(a->memo, block * kBlock, out, length);
  if (got == kTransferFailed) {
    value->set_length(0);
    return dbf_error(a, 23, kReadError, 0, file_last_error(), a->memoName);
  }
  // What the file does not hold is not shown: the value ends where it did.
  const u32 n = got;
  if (n < length) {
    out[n] = 0;
    value->set_length(n);
  }
  return 0;
}

u16 put_memo_value(DbfArea* a, u16 index, Item* value) {
  const u32 length = value->length();
  u64 block = 0;
  if (length > 0) {
    // A memo that cannot be stored is an error, never a silent loss.
    if (a->memo == platform::INVALID_HANDLE_VALUE) return dbf_error(a, 24, kWriteError, 0, 0, a->tableName);
    const u64 old_block = block_of_field(a, index);
    if (u16 status = write_memo(a, old_block, string_text(*value), length, &block)) return status;
  }
  set_block_of_field(a, index, block);
  return 0;
}

}  // namespace xbr
