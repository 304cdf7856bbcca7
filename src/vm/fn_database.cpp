// The database function instructions: BOF, EOF, FOUND, DELETED, FCOUNT,
// FIELDNAME, RECCOUNT, RECNO, RLOCK, FLOCK, SELECT0 and SELECT1.
//
// Each works on the current workarea through its MethodTable; with no table
// in the current workarea it gives its default result without calling
// anything (RLOCK and FLOCK raise the no-workarea error first).  A status of
// an operation that came back unwinding (a BREAK out of an error block)
// is passed on as the instruction's VM error word.
#include <cstring>

#include "core/symbols.h"
#include "errors/raise.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "values/workarea_access.h"
#include "values/heap.h"
#include "vm/fn_args.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

constexpr u16 kFieldNameArgument = 1009;
constexpr u16 kNoWorkareaSubcode = 2001;
constexpr u16 kLockRecord = 1;
constexpr u16 kLockFile = 3;

WorkArea* current_area() {
  const u16 n = current_area_number();
  return n ? workarea_ops().area_at(n) : nullptr;
}

u16 passed_on(u16 status) { return status == kUnwind ? kUnwind : 0; }

// BOF, EOF, FOUND and DELETED: a u16 flag from one operation.
using FlagMethod = u16 (*)(WorkArea*, u16*);
u16 push_flag(FlagMethod MethodTable::*slot, bool fallback) {
  WorkArea* wa = current_area();
  if (!wa) {
    push_logical(fallback);
    return 0;
  }
  u16 flag = 0;
  const u16 status = (wa->methods->*slot)(wa, &flag);
  push_logical(flag != 0);
  return passed_on(status);
}

u16 lock(u16 method) {
  WorkArea* wa = current_area();
  if (!wa) {
    const u16 status = raise_no_workarea("DBCMD", kNoWorkareaSubcode);
    push_logical(false);
    return status;
  }
  LockInfo info{0, method, 0};
  const u16 status = wa->methods->lock(wa, &info);
  push_logical(info.result != 0);
  return passed_on(status);
}

}  // namespace

u16 op_bof() { return push_flag(&MethodTable::bof, true); }
u16 op_eof() { return push_flag(&MethodTable::eof, true); }
u16 op_found() { return push_flag(&MethodTable::found, false); }
u16 op_deleted() { return push_flag(&MethodTable::deleted, false); }

u16 op_fcount() {
  WorkArea* wa = current_area();
  u16 count = 0;
  const u16 status = wa ? wa->methods->fieldCount(wa, &count) : 0;
  push_long(count);
  return passed_on(status);
}

u16 op_reccount() {
  WorkArea* wa = current_area();
  u32 count = 0;
  const u16 status = wa ? wa->methods->recCount(wa, &count) : 0;
  push_long(static_cast<i32>(count));
  return passed_on(status);
}

u16 op_recno() {
  WorkArea* wa = current_area();
  Item* out = push_slot();
  set_long(*out, 0, 7);
  if (!wa) return 0;
  const u16 status = wa->methods->recNo(wa, out);
  if (out->type == T_LONG && out->v.l < 10000000) out->width = 7;
  return passed_on(status);
}

u16 op_fieldname() {
  Item& n = fn::arg(1, 1);
  WorkArea* wa = current_area();
  if (!wa) {
    set_literal_string(n, "", 0);
    return 0;
  }
  if (!fn::is_number(n)) return raise_argument("DBCMD", kFieldNameArgument, 0);
  const u16 number = static_cast<u16>(n.type == T_LONG ? n.v.l : double_to_i32(n.v.d));
  char name[64] = {};
  const u16 status = wa->methods->fieldName(wa, number, name);
  name[sizeof name - 1] = 0;
  const u32 length = static_cast<u32>(std::strlen(name));
  char* out = new_string(length);
  std::memcpy(out, name, length);
  stack_top() = return_item();
  return passed_on(status);
}

u16 op_rlock() { return lock(kLockRecord); }
u16 op_flock() { return lock(kLockFile); }

u16 op_select0() {
  push_long(current_area_number());
  return 0;
}

u16 op_select1() {
  Item& v = fn::arg(1, 1);
  i32 area = 0;
  if (fn::is_string(v)) {
    // Looked up without creating a symbol for the text.
    const DynSymbol* sym = find_trimmed(string_text(v), v.length());
    area = sym ? sym->area : 0;
  }
  set_long(v, area, 10);
  return 0;
}

}  // namespace xbr
