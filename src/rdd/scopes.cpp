// Record scopes: the loop behind dbEval, trans and sort, and the default copy of
// one record into another area.
//
// RECORD visits that record only; NEXT n visits at most n records from the
// current one (none for 0 or less); otherwise the scope starts at the top unless a
// WHILE block or REST says to start here.  WHILE ends the scope at the first
// record it refuses; FOR only chooses the records the action is done for.
#include "console/error_output.h"
#include "core/error_descriptor.h"
#include "core/idle.h"
#include "rdd/default_methods.h"
#include "rdd/field_values.h"
#include "rdd/method_table.h"
#include "rdd/scopes.h"
#include "rdd/workarea.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kConditionNotLogical = 1020;

bool is_block(const Item* it) { return it && it->type == T_BLOCK; }
bool is_number(const Item* it) { return it && (it->type & MASK_NUMERIC); }

// A FOR or WHILE condition evaluated in the area.  A value that is not a
// logical is the data type error DBCMD 33/1020 with the condition's name as
// operation; defaulted, the condition counts as false (the record is not
// taken, or the WHILE scope ends).
bool holds(WorkArea* wa, Item* block, const char* which, u16* status) {
  *status = wa->methods->evalBlock(wa, block);
  if (*status != 0) return false;
  if (wa->result->type == T_LOGICAL) return wa->result->v.u != 0;
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 33;
  d.subcode = kConditionNotLogical;
  d.flags = EF_CANDEFAULT;
  d.subsystem = "DBCMD";
  d.operation = which;
  *status = wa->methods->error(wa, &d);
  return false;
}

}  // namespace

u16 scope_loop(WorkArea* wa, const ScopeInfo& s, u16 (*action)(WorkArea* wa, void* context), void* context) {
  u16 status = 0;
  bool counting = false, going = true;
  i32 count = 0;
  if (is_number(s.record)) {
    status = wa->methods->goTo(wa, static_cast<u32>(to_int32(*s.record) > 0 ? to_int32(*s.record) : 0));
    counting = true;
    count = 1;
  } else if (is_number(s.next)) {
    // NEXT 0, or a count below it, visits nothing.
    counting = true;
    count = to_int32(*s.next);
    going = count > 0;
  } else if (!s.whileBlock && !(s.rest && s.rest->type == T_LOGICAL && s.rest->v.u)) {
    status = wa->methods->goTop(wa);
  }
  for (;;) {
    u16 eof = 1;
    if (status == 0) status = wa->methods->eof(wa, &eof);
    if (status != 0 || eof || !going) break;
    if (is_block(s.whileBlock)) going = holds(wa, s.whileBlock, "WHILE", &status);
    bool taken = going;
    if (status == 0 && going && is_block(s.forBlock)) taken = holds(wa, s.forBlock, "FOR", &status);
    if (status == 0 && taken) status = action(wa, context);
    if (status == kScopeStop) return 0;
    if (going && counting && --count == 0) going = false;
    if (status == 0 && going) {
      dispatch_idle_event(EVENT_IDLE);
      status = wa->methods->skip(wa, 1);
    }
  }
  return status;
}

u16 default_db_eval(WorkArea* wa, EvalInfo* info) {
  auto each = [](WorkArea* area, void* context) {
    return area->methods->evalBlock(area, static_cast<EvalInfo*>(context)->block);
  };
  return scope_loop(wa, info->scope, each, info);
}

u16 default_trans(WorkArea* wa, TransInfo* info) {
  auto each = [](WorkArea* area, void* context) {
    return area->methods->transRec(area, static_cast<TransInfo*>(context));
  };
  return scope_loop(wa, info->scope, each, info);
}

u16 default_trans_rec(WorkArea* wa, TransInfo* info) {
  WorkArea* to = info->destination;
  u16 status = to->methods->append(to, 1);
  for (u16 i = 0; status == 0 && i < info->fieldCount; ++i) {
    const u16 from = info->fieldPairs[2 * i];
    const u16 into = info->fieldPairs[2 * i + 1];
    if (from >= wa->fieldCount || into >= to->fieldCount) continue;
    status = push_field_value(wa, from);
    if (status != 0) break;
    status = to->methods->putValue(to, into, &stack_top());
    pop();
  }
  u16 deleted = 0;
  if (status == 0) status = wa->methods->deleted(wa, &deleted);
  if (status == 0 && deleted) status = to->methods->deleteRec(to);
  return status;
}

}  // namespace xbr
