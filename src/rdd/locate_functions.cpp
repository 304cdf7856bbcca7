// Native functions that walk a record scope of the current table without
// changing it: locating a record and continuing the search, counting the
// records of a scope and summing values over them.
//
// __DBLOCATE([bFor], [bWhile], [nNext], [nRecord], [lRest]) keeps the scope
// as the area's locate scope and stops on the first record of the scope
// for which bFor holds (any record without bFor); FOUND() tells whether
// there was one.  When there was none the area stands where the scope
// ended: after the last record, or on the record NEXT or WHILE ended on.
// __DBCONTINUE() searches on from the record after the current one with
// the kept FOR and WHILE blocks (NEXT and RECORD belonged to the locate);
// without a kept FOR block it finds nothing and does not move.
//
// __DBCOUNT(scope...) answers how many records the scope takes.
// __DBSUM(aValues, scope...) answers an array of sums, one per element of
// aValues: a field name (a numeric field) or a block giving a number.
//
// Scope parameters of the wrong type are the DBCMD argument error 1009, as
// is an aValues that is not an array of numeric field names and blocks.
// A block that gives something other than a number to __DBSUM is the data
// type error DBCMD 33/1020 (defaulted, the value is left out).
#include "core/error_descriptor.h"
#include "core/memory.h"
#include "core/symbols.h"
#include "errors/raise.h"
#include "rdd/database_functions.h"
#include "rdd/field_values.h"
#include "rdd/method_table.h"
#include "rdd/scope_arguments.h"
#include "rdd/scopes.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kValuesArgument = 1009;
constexpr u16 kNotANumber = 1020;

bool unwinding() { return vm.call_status == kUnwind; }

void ret_nil_unless_unwinding() {
  if (!unwinding()) ret_nil();
}

// The search of a locate or a continue; the found flag tells its outcome.
void search(WorkArea* wa, const ScopeInfo& scope) {
  bool hit = false;
  auto stop = [](WorkArea*, void* context) {
    *static_cast<bool*>(context) = true;
    return kScopeStop;
  };
  wa->found = 0;
  const u16 status = scope_loop(wa, scope, stop, &hit);
  wa->found = status == 0 && hit;
}

// One element of __DBSUM's aValues: a field (index) or a block.
struct SumTerm {
  u16 field;     // 0-based, or 0xFFFF for a block
  Item* block;   // pool Item, or null
  double total;
  u16 decimals;
};

struct SumRun {
  SumTerm* terms;
  u32 count;
};

u16 add_value(WorkArea* wa, SumTerm& t) {
  Item value;
  if (t.block) {
    if (u16 status = wa->methods->evalBlock(wa, t.block)) return status;
    value = *wa->result;
    if (!(value.type & MASK_NUMERIC)) {
      ErrorDescriptor d{};
      d.severity = 2;
      d.gencode = 33;
      d.subcode = kNotANumber;
      d.flags = EF_CANDEFAULT;
      d.subsystem = "DBCMD";
      d.operation = "__DBSUM";
      return wa->methods->error(wa, &d);
    }
  } else {
    if (u16 status = push_field_value(wa, t.field)) return status;
    value = stack_top();
    pop();
  }
  t.total += value.type == T_DOUBLE ? value.v.d : value.v.l;
  if (value.decimals > t.decimals) t.decimals = value.decimals;
  return 0;
}

// The terms of aValues; false after the argument error.
bool sum_terms(WorkArea* wa, const Item* values, SumRun* run) {
  const u32 n = values && values->is_array() ? array_len(*values) : 0;
  if (n == 0 || n > 0xFFFF) return false;
  run->terms = static_cast<SumTerm*>(mem_alloc_zero(n * static_cast<u32>(sizeof(SumTerm))));
  run->count = n;
  Item element;
  for (u32 i = 0; i < n; ++i) {
    SumTerm& t = run->terms[i];
    t.field = 0xFFFF;
    set_nil(element);
    array_get(*values, i + 1, MASK_ANY, element);
    if (element.type == T_BLOCK) {
      t.block = pool_alloc(&element);
      continue;
    }
    if (!(element.type & MASK_STRING)) return false;
    const DynSymbol* sym = find_trimmed(string_text(element), element.length());
    for (u16 f = 0; sym && f < wa->fieldCount; ++f)
      if (wa->fields[f].name == sym) t.field = f;
    if (t.field == 0xFFFF || !(wa->fields[t.field].type & MASK_NUMERIC)) return false;
    t.decimals = wa->fields[t.field].dec;
  }
  return true;
}

void free_terms(SumRun* run) {
  for (u32 i = 0; run->terms && i < run->count; ++i)
    if (run->terms[i].block) pool_release(run->terms[i].block);
  mem_free(run->terms);
  run->terms = nullptr;
}

}  // namespace

void fn_dblocate() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  ScopeInfo scope;
  if (!scope_arguments(1, &scope)) return;
  if (wa->methods->setLocate(wa, &scope) == 0) search(wa, scope);
  ret_nil_unless_unwinding();
}

void fn_dbcontinue() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->found = 0;
  if (!wa->locateScope[0]) {
    ret_nil();
    return;
  }
  // Copies of the kept blocks: a block may locate again, which replaces
  // the kept scope while this search still runs.
  Item* for_block = pool_alloc(wa->locateScope[0]);
  Item* while_block = wa->locateScope[2] ? pool_alloc(wa->locateScope[2]) : nullptr;
  Item rest;
  set_logical(rest, true);
  ScopeInfo scope{};
  scope.forBlock = for_block;
  scope.whileBlock = while_block;
  scope.rest = &rest;
  u16 eof = 1;
  if (wa->methods->skip(wa, 1) == 0 && wa->methods->eof(wa, &eof) == 0 && !eof) search(wa, scope);
  pool_release(for_block);
  if (while_block) pool_release(while_block);
  ret_nil_unless_unwinding();
}

void fn_dbcount() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  ScopeInfo scope;
  if (!scope_arguments(1, &scope)) return;
  i32 count = 0;
  auto one = [](WorkArea*, void* context) -> u16 {
    ++*static_cast<i32*>(context);
    return 0;
  };
  if (scope_loop(wa, scope, one, &count) == 0 && !unwinding()) ret_long(count);
  else ret_nil_unless_unwinding();
}

void fn_dbsum() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  SumRun run{};
  if (!sum_terms(wa, par_item(1), &run)) {
    free_terms(&run);
    raise_argument("DBCMD", kValuesArgument, 0);
    return;
  }
  ScopeInfo scope;
  if (!scope_arguments(2, &scope)) {
    free_terms(&run);
    return;
  }
  auto add = [](WorkArea* area, void* context) -> u16 {
    auto* r = static_cast<SumRun*>(context);
    for (u32 i = 0; i < r->count; ++i)
      if (u16 status = add_value(area, r->terms[i])) return status;
    return 0;
  };
  const u16 status = scope_loop(wa, scope, add, &run);
  if (status == 0 && !unwinding()) {
    new_array(run.count);
    for (u32 i = 0; i < run.count; ++i) {
      Item sum;
      set_double(sum, run.terms[i].total, 0, run.terms[i].decimals);
      normalise_number(sum);
      array_put(return_item(), i + 1, sum);
    }
  } else {
    ret_nil_unless_unwinding();
  }
  free_terms(&run);
}

}  // namespace xbr
