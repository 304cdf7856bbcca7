// Recognising the fused forms of a verified image (vm/forms.h).
//
// Each body is walked from its first byte, instruction by instruction, to
// its ENDPROC or ENDBLOCK (a codeblock inside it is a body of its own); at
// every PUSHLOCAL the runs of the forms are tried.  The walk reads only
// whole instructions of the body, so every byte a form looks at belongs to
// the run it names.
#include "vm/forms.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/opcodes.h"

namespace xbr {

FormTable forms;

namespace {

std::vector<u16> entries;
std::vector<Item> constants;
std::vector<DynSymbol*> symbols;

// The symbol named by the PUSHSYM or PUSHSYMNIL at `at`, kept for its form.
void recognise_symbol(const u8* image, u64 at, const ModuleSymbol* module) {
  DynSymbol* sym = module ? module_symbol(module, load_u16(image + at + 1)) : nullptr;
  if (!sym || symbols.size() >= 0xFFFFFFFFu) return;
  const u32 index = static_cast<u32>(symbols.size());
  symbols.push_back(sym);
  entries[at] = kFormBase + (image[at] == OP_PUSHSYM ? FORM_SYMBOL : FORM_SYMBOL_NIL);
  entries[at + 1] = static_cast<u16>(index);
  entries[at + 2] = static_cast<u16>(index >> 16);
}

// A number constant pushed by the instruction at p, as the loop pushes it.
bool constant_at(const u8* p, Item& out) {
  switch (*p) {
    case OP_PUSHWORD: set_long(out, load_u16(p + 1), 10); return true;
    case OP_PUSHINT: set_long(out, load_i16(p + 1), 10); return true;
    case OP_ZERO: set_long(out, 0, 10); return true;
    case OP_ONE: set_long(out, 1, 10); return true;
    case OP_PUSHDOUBLE: {
      double d;
      std::memcpy(&d, p + 3, 8);
      set_double(out, d, p[1], p[2]);
      return true;
    }
    default: return false;
  }
}

int arith_op(u8 op) { return op == OP_PLUS ? 0 : op == OP_MINUS ? 1 : op == OP_MULT ? 2 : -1; }

int compare_op(u8 op) {
  switch (op) {
    case OP_EQ: return 0;
    case OP_NE: return 1;
    case OP_LT: return 2;
    case OP_LE: return 3;
    case OP_GT: return 4;
    case OP_GE: return 5;
    default: return -1;
  }
}

bool is_jump(u8 op) { return op == OP_JUMPTRUE || op == OP_JUMPFALSE; }

// The form of the run starting with the PUSHLOCAL at `at` (end: the
// image's end), written into its entries; nothing when none fits.
void recognise(const u8* image, u64 at, u64 end) {
  const u8* p = image + at;
  const u8* const stop = image + end;
  const u8* second = p + 3;
  if (second + 4 > stop) return;
  u16* e = &entries[at];
  if ((*second == OP_INC || *second == OP_DEC) && second[1] == OP_POPLOCAL) {
    e[0] = kFormBase + FORM_STEP + (*second == OP_DEC);
    return;
  }
  const bool constant = *second != OP_PUSHLOCAL;
  Item k;
  if (constant && !constant_at(second, k)) return;
  const u32 second_size = constant ? instruction_size(second, static_cast<u32>(stop - second)) : 3;
  const u8* op = second + second_size;
  if (second_size == 0 || op + 4 > stop) return;
  u16 form;
  if (int a = arith_op(*op); a >= 0) {
    form = FORM_ARITH + 4 * a + 2 * constant + (op[1] == OP_POPLOCAL);
  } else if (int c = compare_op(*op); c >= 0 && is_jump(op[1])) {
    form = FORM_COMPARE + 2 * c + constant;
    // Numbers are compared as doubles unless both are integers: against a
    // whole constant inside the integers, the integer compares the same.
    if (constant && k.type == T_DOUBLE && k.v.d == std::trunc(k.v.d) && k.v.d > INT32_MIN && k.v.d < INT32_MAX)
      set_long(k, static_cast<i32>(k.v.d), k.width);
  } else {
    if (!constant) e[0] = kFormBase + FORM_PAIR;
    return;
  }
  u16 operand = load_u16(second + 1);  // the second local
  if (constant) {
    if (constants.size() > 0xFFFF) return;
    operand = static_cast<u16>(constants.size());
    constants.push_back(k);
  }
  e[0] = kFormBase + form;
  e[1] = operand;
  e[2] = static_cast<u16>(op - p);
}

}  // namespace

void build_forms(const u8* file, u32 code_offset, u32 code_size, const BodyHeight* bodies, u32 count,
                 const ProcedureModule* procedures, u32 procedure_count) {
  clear_forms();
  // Offsets from here on are the code area's.
  const u8* const image = file + code_offset;
  const u64 size = code_size;
  entries.assign(image, image + size);  // every byte dispatches on itself
  u32 proc = 0;  // the last procedure starting at or before the body
  for (u32 i = 0; i < count; ++i) {
    while (proc + 1 < procedure_count && procedures[proc + 1].offset <= bodies[i].offset) ++proc;
    const ModuleSymbol* module =
        procedure_count && procedures[proc].offset <= bodies[i].offset ? procedures[proc].module : nullptr;
    if (bodies[i].offset < code_offset) continue;
    for (u64 at = bodies[i].offset - code_offset; at < size;) {
      const u8 op = image[at];
      if (op == OP_PUSHLOCAL) recognise(image, at, size);
      if ((op == OP_PUSHSYM || op == OP_PUSHSYMNIL) && at + 3 <= size) recognise_symbol(image, at, module);
      if (op == OP_ENDPROC || op == OP_ENDBLOCK) break;
      const u32 n = instruction_size(image + at, static_cast<u32>(size - at));
      if (n == 0) break;
      at += n;
    }
  }
  forms.begin = image;
  forms.size = size;
  forms.entries = entries.data();
  forms.entry_base = reinterpret_cast<std::uintptr_t>(forms.entries) - reinterpret_cast<std::uintptr_t>(image) * 2;
  forms.constants = constants.data();
  forms.symbols = symbols.data();
}

void clear_forms() {
  forms = FormTable{};
  entries.clear();
  constants.clear();
  symbols.clear();
}

}  // namespace xbr
