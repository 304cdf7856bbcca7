// The & instructions: MACROTYPE, MACROPUSH, MACROALIAS, MACROTEXT, MACROPOP,
// MACROPOPFIELD, MACROPOPALIASED, MACROPUSHALIASED and MACROSYM.
//
// Each takes its macro text (a string or memo Item) from the top of the
// stack.  A failing check leaves the operands in place for the error they
// raise; texts that are one name skip the compiler, the others go through
// CompileAndRun.
#include <cstdio>
#include <cstring>

#include "core/symbols.h"
#include "errors/raise.h"
#include "macro/evaluate.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/memvars_ops.h"
#include "values/stack.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// The symbol of the simple name on top; the text is popped.
DynSymbol* pop_simple_name() {
  char name[kNameMax + 1];
  simple_name(string_text(stack_top()), stack_top().length(), name);
  DynSymbol* sym = find_or_create(name);
  pop();
  return sym;
}

u16 macro_push() {
  Item& top = stack_top();
  if (!is_string_item(top)) return kMacroNotString;
  SubstituteMacros(top);
  if (IsSimpleName(string_text(top), top.length())) return PushSingleName();
  macro_state.store_request = 0;
  return CompileAndRun();
}

// MACROPOP and MACROPOPFIELD: value, text -> .
u16 macro_pop(bool field) {
  Item& top = stack_top();
  if (!is_string_item(top)) return kMacroNotString;
  SubstituteMacros(top);
  if (IsSimpleName(string_text(top), top.length())) {
    DynSymbol* sym = pop_simple_name();
    if (field) return pop_field(sym);
    pop_memvar(sym);
    return 0;
  }
  macro_state.store_request = 1;
  return CompileAndRun();
}

// alias, field -> "alias->field" in place of the alias; 0 or the error word.
u16 join_aliased() {
  Item* field = areas.top;
  Item* alias = areas.top - 1;
  if (!is_string_item(*field)) return kMacroBadAliased;
  char number[8];
  const char* prefix;
  u32 prefix_length;
  if (is_string_item(*alias)) {
    prefix = nullptr;
    prefix_length = alias->length();
  } else if (alias->type & MASK_NUMERIC) {
    u16 area = static_cast<u16>(to_int16(*alias));
    if (area > 256) area = 0;
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(area));
    prefix = number;
    prefix_length = 3;
  } else {
    return kMacroBadAliased;
  }
  const u32 field_length = field->length();
  char* out = new_string(prefix_length + 2 + field_length);  // both operands stay rooted
  std::memcpy(out, prefix ? prefix : string_text(*alias), prefix_length);
  std::memcpy(out + prefix_length, "->", 2);
  std::memcpy(out + prefix_length + 2, string_text(*field), field_length);
  *alias = return_item();
  set_nil(return_item());
  pop();
  return 0;
}

const char* type_letters(const Item& v) {
  switch (v.type) {
    case T_STRING: return "C";
    case T_MEMO: return "M";
    case T_BLOCK: return "B";
    case T_LONG:
    case T_DOUBLE: return "N";
    case T_DATE: return "D";
    case T_LOGICAL: return "L";
    default:
      if (v.is_array()) return v.v.obj && v.v.obj->klass ? "O" : "A";
      return "U";
  }
}

}  // namespace

u16 op_macropush() { return macro_push(); }

u16 op_macrotype() {
  if (!is_string_item(stack_top())) return kMacroTypeNotString;
  Item* const text = areas.top;
  const u16 saved_quiet = vm.flags & FF_QUIET;
  const u16 saved_status = vm.call_status;
  macro_state.type_inspection = 1;
  vm.flags |= FF_QUIET;
  const u16 w = macro_push();
  vm.flags = static_cast<u16>((vm.flags & ~FF_QUIET) | saved_quiet);
  // A quiet failure unwound only the evaluation; the running code goes on.
  vm.call_status = saved_status;
  const char* letters = w != 0 || areas.top < text ? "UE" : type_letters(stack_top());
  areas.top = text - 1;
  push_cstring(letters);
  macro_state.type_inspection = 0;
  return 0;
}

u16 op_macroalias() {
  if (!is_string_item(stack_top())) return kMacroNotString;
  char name[kNameMax + 1];
  const Item& top = stack_top();
  const u32 n = top.length() < static_cast<u32>(kNameMax) ? top.length() : static_cast<u32>(kNameMax);
  std::memcpy(name, string_text(top), n);
  name[n] = 0;
  DynSymbol* sym = find_or_create(name);
  if (sym->area == 0 && raise_no_alias(sym) == kUnwind) return kUnwind;
  Item& r = return_item();
  set_nil(r);
  r.type = T_ALIAS;
  r.v.u = sym->area;
  return 0;
}

u16 op_macrotext() {
  if (!is_string_item(stack_top())) return kMacroNotString;
  SubstituteMacros(stack_top());
  return 0;
}

u16 op_macropop() { return macro_pop(false); }
u16 op_macropopfield() { return macro_pop(true); }

u16 op_macropushaliased() {
  if (u16 w = join_aliased()) return w;
  macro_state.store_request = 0;
  return CompileAndRun();
}

u16 op_macropopaliased() {
  if (u16 w = join_aliased()) return w;
  macro_state.store_request = 1;
  return CompileAndRun();
}

u16 op_macrosym() {
  Item& top = stack_top();
  if (!is_string_item(top)) return kMacroSymNotString;
  SubstituteMacros(top);
  if (!IsSimpleName(string_text(top), top.length())) return kMacroSymNotName;
  push_symbol(pop_simple_name());
  return 0;
}

}  // namespace xbr
