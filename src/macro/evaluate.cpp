// Macro evaluation: SubstituteMacros, the single-name path, CompileAndRun
// and the compile operation of the database layer.
//
// Compiled code runs in the Frame of the instruction that asked for it, with
// FF_MACRO set so that its literals are copied before the code is freed.
// Only that flag is put back afterwards: a private the code created marks
// the Frame with FF_PRIVATES, which must survive until the Frame returns.
#include "macro/evaluate.h"

#include <cstring>

#include "core/runtime_symbols.h"
#include "core/symbols.h"
#include "core/national.h"
#include "core/exit.h"
#include "core/memory.h"
#include "core/opcodes.h"
#include "macro/codegen.h"
#include "values/workarea_access.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/memvars_ops.h"
#include "values/stack.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

MacroState macro_state{};

bool is_string_item(const Item& it) { return (it.type & ~MEMO_FLAG) == T_STRING; }

namespace {

inline bool ascii_letter(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool name_start(u8 c) { return c == '_' || ascii_letter(c); }
inline bool name_char(u8 c) { return name_start(c) || (c >= '0' && c <= '9'); }
inline bool blank(u8 c) { return c == ' ' || c == '\t'; }

u32 next_ampersand(const u8* s, u32 n, u32 from) {
  for (u32 i = from; i < n; ++i) {
    if (s[i] == '&') return i;
  }
  return n;
}

// The string value of a memvar the name refers to, or null.
const Item* macro_value(const char* name) {
  DynSymbol* sym = find(name);
  if (!sym || !sym->memvar) return nullptr;
  const Item& value = memvar_item(sym->memvar);
  return is_string_item(value) ? &value : nullptr;
}

}  // namespace

void SubstituteMacros(Item& item) {
  u32 n = item.length();
  u32 i = next_ampersand(reinterpret_cast<const u8*>(string_text(item)), n, 0);
  u32 replaced = 0;
  while (i < n) {
    const u8* s = reinterpret_cast<const u8*>(string_text(item));
    const u32 amp = i++;
    if (i == n) break;
    if ((CharClass(s[i]) & CC_LETTER) || s[i] == '_') {
      u32 m = 0;
      char name[kNameMax + 1];
      if (name_start(s[i])) {
        while (m < static_cast<u32>(kNameMax) && i + m < n && name_char(s[i + m])) {
          name[m] = static_cast<char>(s[i + m]);
          ++m;
        }
      }
      name[m] = 0;
      const u32 name_length = m;
      if (i + m < n && s[i + m] == '.') ++m;  // the full stop ends the reference
      const Item* value = name_length ? macro_value(name) : nullptr;
      if (value) {
        const u32 vn = value->length();
        const u32 total = n - m - 1 + vn;
        if (replaced == kMaxSubstitutions || total > kMaxSubstitutedLength) break;
        ++replaced;
        char* out = new_string(total);  // may collect: the old text and the value are rooted
        s = reinterpret_cast<const u8*>(string_text(item));
        std::memcpy(out, s, amp);
        std::memcpy(out + amp, string_text(*value), vn);
        std::memcpy(out + amp + vn, s + amp + 1 + m, n - amp - 1 - m);
        item = return_item();
        set_nil(return_item());
        n = total;
        i = amp;  // the inserted value is scanned again
      } else {
        i += m;
      }
    }
    i = next_ampersand(reinterpret_cast<const u8*>(string_text(item)), n, i);
  }
}

bool IsSimpleName(const char* text, u32 length) {
  const u8* s = reinterpret_cast<const u8*>(text);
  u32 i = 0;
  while (i < length && blank(s[i])) ++i;
  if (i == length || !name_start(s[i])) return false;
  while (i < length && name_char(s[i])) ++i;
  while (i < length && blank(s[i])) ++i;
  return i == length;
}

void simple_name(const char* text, u32 length, char* name) {
  u32 i = 0;
  while (i < length && blank(static_cast<u8>(text[i]))) ++i;
  u32 m = 0;
  while (i < length && m < static_cast<u32>(kNameMax) && name_char(static_cast<u8>(text[i]))) {
    name[m++] = static_cast<char>(Upper(static_cast<u8>(text[i++])));
  }
  name[m] = 0;
}

u16 PushSingleName() {
  Item& top = stack_top();
  const u8* s = reinterpret_cast<const u8*>(string_text(top));
  const u32 n = top.length();
  if (n >= 3 && Upper(s[0]) == 'N' && Upper(s[1]) == 'I' && Upper(s[2]) == 'L') {
    u32 i = 3;
    while (i < n && (blank(s[i]) || s[i] == '\n')) ++i;
    if (i == n) {
      set_nil(top);
      return 0;
    }
  }
  char name[kNameMax + 1];
  simple_name(reinterpret_cast<const char*>(s), n, name);
  DynSymbol* sym = find_or_create(name);
  pop();
  if (field_in_area(sym, current_area_number())) return push_field(sym);
  if (!sym->memvar && macro_state.type_inspection) {
    push_nil();
    return 0;
  }
  return push_memvar(sym);
}

namespace {

bool blank_text(const Item& it) {
  const u8* s = reinterpret_cast<const u8*>(string_text(it));
  for (u32 i = 0; i < it.length(); ++i) {
    if (!blank(s[i])) return false;
  }
  return true;
}

u16 run_macro_code(const MacroCode& code) {
  const u16 saved = vm.flags & FF_MACRO;
  vm.flags |= FF_MACRO;
  const u16 status = RunPcode(code.bytes, symbol_section());
  vm.flags = static_cast<u16>((vm.flags & ~FF_MACRO) | saved);
  return status;
}

// The store code left {|v| target := v} above the value: evaluate it with the
// value; both leave the stack.
u16 evaluate_store_block() {
  const Item block = stack_top();
  pop();
  const Item value = stack_top();
  pop();
  push_symbol(runtime_symbols.eval);
  *push_slot() = block;
  *push_slot() = value;
  const u16 status = EvalCall(1);
  set_nil(return_item());
  return status;
}

// Whether the code does nothing but hand a name back to & (PUSHSTR, then
// MACROPUSH or, for a store, MACROPOP): the name of a text that still holds
// an & after substitution, whose reference stays unreplaced however often
// it is compiled again.
bool asks_for_itself(const MacroCode& code, bool store) {
  const u8* b = code.bytes;
  if (code.length < 5 || b[0] != OP_PUSHSTR) return false;
  const u32 n = b[1];
  return code.length == n + 5 && b[2 + n] == 0 && b[3 + n] == (store ? OP_MACROPOP : OP_MACROPUSH) &&
         b[4 + n] == OP_ENDPROC;
}

}  // namespace

u16 CompileAndRun() {
  Item& text = stack_top();
  if (text.length() == 0 || blank_text(text)) {
    macro_state.store_request = 0;
    return kMacroSyntax;
  }
  const bool store = macro_state.store_request != 0;
  MacroCode code{};
  bool compiled = MacroCompile(string_text(text), text.length(), store, code);
  macro_state.store_request = 0;
  if (compiled && asks_for_itself(code, store)) {
    free_macro_code(code);
    compiled = false;  // it would be compiled again without end
  }
  if (!compiled) {
    set_long(text, kMacroSyntaxArgument, 10);
    return kMacroSyntax;
  }

  pop();
  Item* const t = areas.top;
  u16 status = run_macro_code(code);
  const MacroStoreForm form = code.form;
  free_macro_code(code);

  if (status == 0 && form == STORE_BLOCK && areas.top == t + 1 && stack_top().type == T_BLOCK) {
    return evaluate_store_block();
  }
  if (areas.top < t + 1) {
    while (areas.top < t + 1) push_nil();
  }
  if (store) areas.top -= 2;
  return status;
}

u16 compile_expression(const char* expression, Item* result) {
  if (!expression) fatal(1254);
  const u32 n = static_cast<u32>(std::strlen(expression));
  // The block text is built in a buffer of its own size: any expression fits.
  char* buffer = static_cast<char*>(mem_alloc(n + 4));
  std::memcpy(buffer, "{||", 3);
  std::memcpy(buffer + 3, expression, n);
  buffer[n + 3] = '}';
  set_nil(*result);
  push_string(buffer, n + 4);
  mem_free(buffer);
  macro_state.store_request = 0;
  const u16 status = CompileAndRun();
  if (status != 0) {
    pop();
    return 2;
  }
  *result = stack_top();
  pop();
  return 0;
}

}  // namespace xbr
