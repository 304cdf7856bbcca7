// Fields named through DynSymbols: PUSHFIELD, POPFIELD, PUSHALIASFIELD,
// POPALIASFIELD (each also with a symbol-handle operand), and the
// field-or-memvar read behind PUSHVARIABLE.
//
// A field is the FieldRecord of the symbol's field chain whose workarea is
// the one wanted; while there is none the missing-variable error is raised
// and retried.  A field's value is read into an Item prepared from the
// FieldRecord (type, width, decimals, or a string of the right length) and
// filled by the workarea's getValue; writing hands the top Item to putValue.
#include "core/exit.h"
#include "errors/raise.h"
#include "rdd/database.h"
#include "rdd/method_table.h"
#include "values/workarea_access.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/memvars_ops.h"
#include "vm/handlers.h"
#include "vm/symbol_operand.h"
#include "vm/vm.h"

namespace xbr {

namespace {

constexpr u32 kNoWorkarea = 1101;

constexpr u32 kCurrentArea = 0x10000;  // find_field: whichever area is current at each try

// The field of sym in `area`, raising the missing-variable error until one
// appears (the error block may open a table or select another area in
// between).  Null after an unwind.
FieldRecord* find_field(DynSymbol* sym, u32 area) {
  for (u16 tries = 1;; ++tries) {
    const u16 n = area == kCurrentArea ? current_area_number() : static_cast<u16>(area);
    if (FieldRecord* f = field_in_area(sym, n)) return f;
    if (raise_no_variable(sym, tries) == kUnwind) return nullptr;
  }
}

// Where field f lives: its workarea (fatal 1101 when its number holds none)
// and its position there.  While the database core's own operations are
// the ones installed (they are outside tests that install their own), what
// they do is done in place, and so is their getValue and putValue: the
// driver's MethodTable slot.  That keeps three calls through tables off
// every field access.
struct FieldPlace {
  WorkArea* wa;
  u16 index;
  bool direct;  // the database core's operations, done in place
};

FieldPlace place_of(const FieldRecord* f) {
  const WorkareaOps& ops = workarea_ops();
  const bool direct = &ops == &area_table_ops();
  WorkArea* wa = direct ? table_area(f->area) : ops.area_at(f->area);
  if (!wa) fatal(kNoWorkarea);
  return {wa, direct ? table_field_index(wa, f) : ops.field_index(wa, f), direct};
}

// Pushes the value of field f of its workarea; on a driver failure nothing
// stays pushed and the driver's status is the answer.  A value that needs
// no string body (numbers above all) is read into its prepared Item
// without the detour through the string cases.
u16 push_field_value(const FieldRecord* f) {
  const FieldPlace at = place_of(f);
  if (field_needs_body(*f)) return push_field_through(workarea_ops(), at.wa, at.index, *f);
  Item* slot = push_slot();
  prepare_field_item(*slot, *f);
  const u16 status = at.direct ? at.wa->methods->getValue(at.wa, at.index, slot)
                               : workarea_ops().get_value(at.wa, at.index, slot);
  if (status) pop();
  return status;
}

// putValue of the top Item into field f; popped on success.
u16 put_field_value(const FieldRecord* f) {
  const FieldPlace at = place_of(f);
  const u16 status = at.direct ? at.wa->methods->putValue(at.wa, at.index, &stack_top())
                               : workarea_ops().put_value(at.wa, at.index, &stack_top());
  if (status == 0) pop();
  return status;
}

u16 alias_number(const Item& alias) { return static_cast<u16>(alias.v.u & 0xFFFF); }

}  // namespace

u16 push_field_or_memvar(DynSymbol* sym) {
  for (u16 tries = 1;; ++tries) {
    if (FieldRecord* f = field_in_area(sym, current_area_number())) return push_field_value(f);
    if (sym->memvar) return push_memvar(sym);
    if (raise_no_variable(sym, tries) == kUnwind) return kUnwind;
  }
}

u16 push_field(DynSymbol* sym) {
  FieldRecord* f = find_field(sym, kCurrentArea);
  return f ? push_field_value(f) : kUnwind;
}

u16 pop_field(DynSymbol* sym) {
  FieldRecord* f = find_field(sym, kCurrentArea);
  return f ? put_field_value(f) : kUnwind;
}

u16 push_alias_field(DynSymbol* sym) {
  FieldRecord* f = find_field(sym, alias_number(stack_top()));
  if (!f) return kUnwind;
  pop();
  return push_field_value(f);
}

u16 pop_alias_field(DynSymbol* sym) {
  FieldRecord* f = find_field(sym, alias_number(stack_top()));
  if (!f) return kUnwind;
  pop();
  return put_field_value(f);
}

u16 op_pushfield() { return push_field(sym_operand()); }
u16 op_pushfield_p() { return push_field(sym_handle_operand()); }
u16 op_popfield() { return pop_field(sym_operand()); }
u16 op_popfield_p() { return pop_field(sym_handle_operand()); }
u16 op_pushaliasfield() { return push_alias_field(sym_operand()); }
u16 op_pushaliasfield_p() { return push_alias_field(sym_handle_operand()); }
u16 op_popaliasfield() { return pop_alias_field(sym_operand()); }
u16 op_popaliasfield_p() { return pop_alias_field(sym_handle_operand()); }
u16 op_pushvariable() { return push_field_or_memvar(sym_operand()); }
u16 op_pushvariable_p() { return push_field_or_memvar(sym_handle_operand()); }

}  // namespace xbr
