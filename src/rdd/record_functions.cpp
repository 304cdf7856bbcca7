// Native functions on the records of the current table: moving, seeking,
// appending, deleting and recalling, packing and zapping, committing,
// locking and unlocking, and running a block over a scope.
//
// The conventions are those of table_functions.cpp: a free current area
// raises DBCMD 2001, argument errors are DBCMD argument errors after which
// the function stops, and no result is set while a BREAK unwinds.
#include "core/settings.h"
#include "errors/error_object.h"
#include "errors/raise.h"
#include "rdd/database.h"
#include "rdd/database_functions.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kSeekArgument = 1001;
constexpr u16 kGoToArgument = 1003;
constexpr u16 kEvalBlockMissing = 2019;

bool unwinding() { return vm.call_status == kUnwind; }

void ret_nil_unless_unwinding() {
  if (!unwinding()) ret_nil();
}

Item* typed(int n, u16 mask) {
  Item* it = par_item(n);
  return it && (it->type & mask) ? it : nullptr;
}

// The record number parameter n gives, 0 when it is absent or not a number.
u32 record_parameter(int n) {
  const Item* it = typed(n, MASK_NUMERIC);
  const i32 v = it ? to_int32(*it) : 0;
  return v > 0 ? static_cast<u32>(v) : 0;
}

// The same operation on every open area, 1 to 255.
template <typename Op>
void every_area(Op op) {
  for (u16 n = 1; n < kAreaCount && area_table; ++n)
    if (WorkArea* wa = area_table[n]) op(wa);
}

}  // namespace

// DBEVAL(bBlock, [bFor], [bWhile], [nNext], [nRecord], [lRest])
void fn_dbeval() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  Item* block = par_item(1);
  if (!block || block->type != T_BLOCK) {
    raise_argument("DBCMD", kEvalBlockMissing, 0);
    return;
  }
  EvalInfo info{};
  info.block = block;
  Item* for_block = par_item(2);
  Item* while_block = par_item(3);
  info.scope.forBlock = for_block && for_block->type == T_BLOCK ? for_block : nullptr;
  info.scope.whileBlock = while_block && while_block->type == T_BLOCK ? while_block : nullptr;
  info.scope.next = typed(4, MASK_NUMERIC);
  info.scope.record = typed(5, MASK_NUMERIC);
  Item* rest = par_item(6);
  info.scope.rest = rest && rest->type == T_LOGICAL ? rest : nullptr;
  wa->methods->dbEval(wa, &info);
  ret_nil_unless_unwinding();
}

// DBSEEK(xKey, [lSoft], [lLast]): the found flag after the seek.
void fn_dbseek() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const u16 count = par_count();
  bool soft = settings.logical[SET_SOFTSEEK] != 0;
  if (count >= 2) {
    const Item* s = par_item(2);
    if (s->type == T_LOGICAL) soft = s->v.u != 0;
    else if (s->type != T_NIL && raise_argument("DBCMD", kSeekArgument, 0) == kUnwind) return;
  }
  bool last = false;
  if (count == 3) {
    const Item* l = par_item(3);
    if (l->type == T_LOGICAL) last = l->v.u != 0;
    else if (l->type != T_NIL && raise_argument("DBCMD", kSeekArgument, 0) == kUnwind) return;
  }
  const Item* key = par_item(1);
  const u16 t = key ? key->type : static_cast<u16>(T_NIL);
  if (!(t & (MASK_STRING | MASK_NUMERIC)) && t != T_LOGICAL && t != T_DATE) {
    raise_argument("DBCMD", kSeekArgument, 0);
    return;
  }
  Item* copy = pool_alloc(key);
  if (copy->type == T_MEMO) copy->type = T_STRING;
  if ((copy->type & MASK_NUMERIC) && copy->width == 0) normalise_number(*copy);
  wa->methods->seek(wa, soft, copy, last);
  pool_release(copy);
  if (unwinding()) return;
  u16 found = 0;
  wa->methods->found(wa, &found);
  if (!unwinding()) ret_logical(found);
}

void fn_dbskip() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* n = typed(1, MASK_NUMERIC);
  wa->methods->skip(wa, n ? to_int32(*n) : 1);
  ret_nil_unless_unwinding();
}

void fn_dbgotop() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->goTop(wa);
  ret_nil_unless_unwinding();
}

void fn_dbgobottom() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->goBottom(wa);
  ret_nil_unless_unwinding();
}

void fn_dbgoto() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  if (par_count() != 1) {
    raise_argument("DBCMD", kGoToArgument, 0);
    return;
  }
  wa->methods->goToId(wa, par_item(1));
  ret_nil_unless_unwinding();
}

// DBAPPEND([lReleaseLocks]): NETERR() tells whether the record was added.
void fn_dbappend() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* release = typed(1, T_LOGICAL);
  errors.net_error = 0;
  wa->methods->append(wa, release ? static_cast<u16>(release->v.u != 0) : 1);
  ret_nil_unless_unwinding();
}

void fn_dbdelete() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->deleteRec(wa);
  ret_nil_unless_unwinding();
}

void fn_dbrecall() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->recall(wa);
  ret_nil_unless_unwinding();
}

void fn_dbpack() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->pack(wa);
  ret_nil_unless_unwinding();
}

void fn_dbzap() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->zap(wa);
  ret_nil_unless_unwinding();
}

void fn_dbcommit() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->flush(wa);
  ret_nil_unless_unwinding();
}

void fn_dbcommitall() {
  every_area([](WorkArea* wa) { wa->methods->flush(wa); });
  ret_nil_unless_unwinding();
}

// DBRUNLOCK([nRecord]): that record's lock, or every lock of the area.
void fn_dbrunlock() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->unLock(wa, record_parameter(1));
  ret_nil_unless_unwinding();
}

void fn_dbunlock() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->unLock(wa, record_parameter(1));
  ret_nil_unless_unwinding();
}

void fn_dbunlockall() {
  every_area([](WorkArea* wa) { wa->methods->unLock(wa, 0); });
  ret_nil_unless_unwinding();
}

// DBRLOCK([nRecord]): with a number, that record in addition to the locks
// held; without, the current record alone.
void fn_dbrlock() {
  WorkArea* wa = current_workarea();
  if (!wa) {
    ret_logical(false);
    return;
  }
  LockInfo info{};
  info.record = record_parameter(1);
  info.method = typed(1, MASK_NUMERIC) ? 2 : 1;
  wa->methods->lock(wa, &info);
  if (!unwinding()) ret_logical(info.result != 0);
}

void fn_dbrlocklist() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  Item* out = pool_alloc(nullptr);
  wa->methods->info(wa, 8, out);
  if (!unwinding()) {
    if (out->is_array()) return_item() = *out;
    else ret_array(0);
  }
  pool_release(out);
}

}  // namespace xbr
