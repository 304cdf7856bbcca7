// The "DBF" driver's sort: the records of a scope copied into another area
// in the order of some of their fields.
//
// Each record the scope takes becomes one sorter item: the whole record
// buffer (deletion mark first), its record number, then a sortable copy of
// every key whose bytes in the record do not order by themselves:
//   - a numeric field's value as 8 bytes whose byte order is the number
//     order (negatives, decimals and blanks, which read as 0, included);
//   - a character field sorted without regard to case, in capitals.
// Other keys are compared in place: character fields by collation, dates
// (digits, blank first) and logicals byte for byte.  Records equal on every
// key keep the order the scope visited them in.
//
// The output step goes to each record in sorted order and copies it into
// the destination through transRec, so that field values (memo texts by
// value) and the deletion mark travel as they do for trans.
#include <bit>
#include <cstring>

#include "convert/numbers.h"
#include "core/memory.h"
#include "core/national.h"
#include "rdd/dbf/dbf_area.h"
#include "rdd/scopes.h"
#include "rdd/sorter.h"
#include "values/item.h"

namespace xbr {

namespace {

constexpr u16 kSortBlock = 16384;
// A key naming no field, or a record that with its sort copies passes the
// sorter's 65,535-byte items: an argument error of the driver.
constexpr u16 kCannotSort = 1028;

enum class Copy : u8 { none, number, capitals };

struct SortRun {
  DbfArea* area;
  SortInfo* info;
  Sorter sorter;
  u32 recordLen;
  u16 copies;     // keys with a sortable copy
  u16* copyField; // per copy: the field
  Copy* copyKind; // per copy: what the copy is
  u16* copyAt;    // per copy: its offset in the item
};

// 8 bytes that compare as unsigned bytes in the order of the numbers.
void store_sortable(u8* out, double v) {
  if (v == 0) v = 0;  // -0 sorts with 0
  u64 bits = std::bit_cast<u64>(v);
  bits = (bits >> 63) ? ~bits : bits | (u64{1} << 63);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(bits >> (56 - 8 * i));
}

double field_number(const DbfArea* a, u16 f) {
  const char* bytes = reinterpret_cast<const char*>(a->buffer + a->fieldOffsets[f]);
  const u32 len = a->fields[f].len;
  u32 skip = 0;
  while (skip < len && bytes[skip] == ' ') ++skip;
  return TextToNumber(bytes + skip, len - skip);
}

u16 take_record(WorkArea* wa, void* context) {
  auto* run = static_cast<SortRun*>(context);
  DbfArea* a = dbf(wa);
  if (u16 status = ensure_loaded(a)) return status;
  u8* item = sort_next_input(&run->sorter);
  std::memcpy(item, a->buffer, run->recordLen);
  store_u32(item + run->recordLen, a->recNo);
  for (u16 j = 0; j < run->copies; ++j) {
    const u16 f = run->copyField[j];
    u8* out = item + run->copyAt[j];
    if (run->copyKind[j] == Copy::number) {
      store_sortable(out, field_number(a, f));
    } else {
      UpperCopy(out, a->buffer + a->fieldOffsets[f], a->fields[f].len);
    }
  }
  sort_commit_input(&run->sorter);
  return 0;
}

u16 put_record(const u8* item, void* context) {
  auto* run = static_cast<SortRun*>(context);
  WorkArea* wa = run->area;
  if (u16 status = wa->methods->goTo(wa, load_u32(item + run->recordLen))) return status;
  return wa->methods->transRec(wa, &run->info->trans);
}

}  // namespace

u16 dbf_sort(WorkArea* wa, SortInfo* info) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  SortRun run{};
  run.area = a;
  run.info = info;
  run.recordLen = a->recordLen;
  u32 size = a->recordLen + 4;
  for (u16 i = 0; i < info->keyCount; ++i) {
    const u16 f = info->keys[2 * i];
    if (f >= a->fieldCount) return dbf_error(a, 1, kCannotSort, 0, 0, a->tableName);
    const u16 t = a->fields[f].type;
    if (t == T_DOUBLE || t == T_LONG) size += 8;
    else if (t == T_STRING && (info->keys[2 * i + 1] & SORT_IGNORE_CASE)) size += a->fields[f].len;
  }
  if (size > 0xFFFF) return dbf_error(a, 1, kCannotSort, 0, 0, a->tableName);

  startSort(&run.sorter, static_cast<u16>(size), info->keyCount, kSortBlock);
  run.copyField = static_cast<u16*>(mem_alloc(2u * info->keyCount + 2));
  run.copyAt = static_cast<u16*>(mem_alloc(2u * info->keyCount + 2));
  run.copyKind = static_cast<Copy*>(mem_alloc(info->keyCount + 1u));
  u32 at = a->recordLen + 4;
  for (u16 i = 0; i < info->keyCount; ++i) {
    const u16 f = info->keys[2 * i];
    const u16 given = info->keys[2 * i + 1];
    const FieldRecord& field = a->fields[f];
    const u16 order = given & SORT_DESCENDING;
    Copy kind = Copy::none;
    if (field.type == T_DOUBLE || field.type == T_LONG) kind = Copy::number;
    else if (field.type == T_STRING && (given & SORT_IGNORE_CASE)) kind = Copy::capitals;
    if (kind == Copy::none) {
      // Character fields collate unless the caller asks for plain bytes;
      // the others are digits or letters whose byte order is their order.
      const u16 how = field.type == T_STRING ? (given & SORT_BYTES) : SORT_BYTES;
      setSortKey(&run.sorter, i, a->fieldOffsets[f], field.len, static_cast<u16>(how | order));
      continue;
    }
    const u16 n = kind == Copy::number ? 8 : field.len;
    const u16 how = kind == Copy::number ? SORT_BYTES : 0;
    setSortKey(&run.sorter, i, static_cast<u16>(at), n, static_cast<u16>(how | order));
    run.copyField[run.copies] = f;
    run.copyKind[run.copies] = kind;
    run.copyAt[run.copies] = static_cast<u16>(at);
    ++run.copies;
    at += n;
  }

  resetInput(&run.sorter);
  u16 status = scope_loop(wa, info->trans.scope, take_record, &run);
  if (status == 0) {
    // The area ends where the scope left it, as after trans.
    const u32 after = a->recNo;
    flushInput(&run.sorter);
    status = walkSorted(&run.sorter, put_record, &run);
    if (status == 0 && sort_item_count(&run.sorter) > 0) status = wa->methods->goTo(wa, after);
  }
  endSort(&run.sorter);
  mem_free(run.copyKind);
  mem_free(run.copyAt);
  mem_free(run.copyField);
  return status;
}

}  // namespace xbr
