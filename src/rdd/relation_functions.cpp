// Native functions that set and query the relations and the filter of the
// current table.
//
// DBSETRELATION refuses a child that the current area can already be
// reached from through relations (the area itself included): moving a
// parent would otherwise reposition the parent through its own child.
// The refusal is the same error as a relation of an area to itself.
//
// Conventions as in table_functions.cpp: a free current area raises DBCMD
// 2001 where a table is needed, argument errors come back only through a
// BREAK, and no result is set while a BREAK unwinds.
#include "core/error_descriptor.h"
#include "errors/raise.h"
#include "rdd/database_functions.h"
#include "rdd/default_methods.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/frame.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kNoChildArea = 1004;
constexpr u16 kRelationToItself = 1013;
constexpr u32 kTextBuffer = 256;

bool unwinding() { return vm.call_status == kUnwind; }

void ret_nil_unless_unwinding() {
  if (!unwinding()) ret_nil();
}

u16 raise_relation_to_itself() {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 1;
  d.subcode = kRelationToItself;
  d.subsystem = "DBCMD";
  d.operation = "DBSETRELATION";
  d.flags = EF_CANDEFAULT;
  return raise_plain(d);
}

i32 integer_parameter(int n) {
  const Item* it = par_item(n);
  return it && (it->type & MASK_NUMERIC) ? to_int32(*it) : 0;
}

u16 relation_number(int n) {
  const i32 v = integer_parameter(n);
  return static_cast<u16>(v <= 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
}

}  // namespace

// DBSETFILTER(bCondition, [cCondition]): the record pointer does not move.
void fn_dbsetfilter() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  FilterInfo info{};
  Item* block = par_item(1);
  Item* text = par_item(2);
  info.block = block && block->type == T_BLOCK ? block : nullptr;
  info.text = text && (text->type & MASK_STRING) ? text : nullptr;
  wa->methods->setFilter(wa, &info);
  ret_nil_unless_unwinding();
}

void fn_dbclearfilter() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  FilterInfo none{};
  wa->methods->setFilter(wa, &none);
  ret_nil_unless_unwinding();
}

// DBFILTER(): the filter's text, "" with none or without a table.
void fn_dbfilter() {
  char buffer[kTextBuffer] = {};
  if (WorkArea* wa = current_workarea())
    if (wa->methods->filterText(wa, buffer) != 0) buffer[0] = 0;
  if (!unwinding()) ret_string(buffer);
}

// DBCLEARREL() and DBCLEARRELATION(): every relation of the current area.
void fn_dbclearrel() {
  if (WorkArea* wa = current_workarea()) wa->methods->clearRel(wa);
  ret_nil_unless_unwinding();
}

// DBSETRELATION(xArea, bKey, [cKey])
void fn_dbsetrelation() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* area = par_item(1);
  const u16 child_number = area ? AreaNumberOf(*area) : 0;
  if (child_number == kUnwind) return;
  WorkArea* child = child_number > 0 && child_number < kAreaCount ? area_table[child_number] : nullptr;
  if (!child) {
    raise_argument("DBCMD", kNoChildArea, 0);
    return;
  }
  if (relation_reaches(child, wa)) {
    if (raise_relation_to_itself() != kUnwind) ret_nil();
    return;
  }
  Item* key_block = par_item(2);
  if (!key_block || key_block->type != T_BLOCK) {
    raise_argument("DBCMD", kNoChildArea, 0);
    return;
  }
  Item* key_text = par_item(3);
  RelationInfo info{key_block, key_text && (key_text->type & MASK_STRING) ? key_text : nullptr, wa, child};
  if (wa->methods->setRel(wa, &info) == 0)
    // The parent re-reads its record, which makes every child pending
    // again, the new one included.
    wa->methods->skip(wa, 0);
  ret_nil_unless_unwinding();
}

// DBRELATION(nRelation): the key text of that relation (1 for 0), "" for none.
void fn_dbrelation() {
  char buffer[kTextBuffer] = {};
  if (WorkArea* wa = current_workarea())
    if (wa->methods->relText(wa, relation_number(1), buffer) != 0) buffer[0] = 0;
  if (!unwinding()) ret_string(buffer);
}

// DBRSELECT(nRelation): the child area of that relation, 0 for none.
void fn_dbrselect() {
  u16 child = 0;
  if (WorkArea* wa = current_workarea())
    if (wa->methods->relArea(wa, relation_number(1), &child) != 0) child = 0;
  if (!unwinding()) ret_long(child);
}

}  // namespace xbr
