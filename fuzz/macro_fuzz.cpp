// libFuzzer target for the macro compiler and the substitution of macro
// variables.
//
// Each input is taken as a macro text.  It is compiled as a value and as an
// assignment target; whatever compiles must decode instruction by
// instruction to its final ENDPROC, with every codeblock body ending on its
// ENDBLOCK at the length PUSHBLOCK gives.  The text is then run through
// SubstituteMacros with memvars that refer to each other and to themselves,
// which must end and keep the text within its bound.  Every block the
// compiler allocates must be released again.  Nothing is executed:
// compiled code may name any function of the run-time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "core/memory.h"
#include "core/module_file.h"
#include "app/program.h"
#include "core/symbols.h"
#include "asm/assembler.h"
#include "macro/codegen.h"
#include "macro/evaluate.h"
#include "values/heap.h"
#include "values/memvars_ops.h"
#include "values/stack.h"
#include "core/opcodes.h"

namespace {

using namespace xbr;

bool decodes_cleanly(const u8* p, u32 n, u8 end) {
  u32 at = 0;
  while (at < n) {
    if (!opcode_is_valid(p[at]) && p[at] < 200) return false;  // 200-204: intrinsics without a handler
    const u32 size = instruction_size(p + at, n - at);
    if (size == 0) return false;
    if (p[at] == OP_PUSHBLOCK && !decodes_cleanly(p + at + 3, load_u16(p + at + 1), OP_ENDBLOCK)) return false;
    if (p[at] == end && at + size == n) return true;
    at += size;
  }
  return false;
}

void set_public(const char* name, const char* text) {
  DynSymbol* s = find_or_create(name);
  push_symbol(s);
  declare(1, true, true);
  push_cstring(text);
  pop_memvar(s);
}

void start_runtime() {
  setenv("XBR_MSGBOX_LOG", "/dev/null", 1);
  ImageDef def;
  std::string error;
  if (!assemble({{"fuzz.xasm", "module\n  symbol MAIN\nproc MAIN\n  ENDPROC\nendproc\n"}}, def, error)) {
    std::fprintf(stderr, "macro_fuzz: %s\n", error.c_str());
    std::abort();
  }
  ProgramImage image;
  if (!read_module_file(write_module_file(def), image, error)) std::abort();
  set_program(std::move(image));
  if (startup(0) != 0) std::abort();
  set_public("A", "&a");
  set_public("B", "x&b.");
  set_public("C", "&A + &B");
  set_public("D", "d1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  // The compiler's tracked allocations all return, whether the text compiles
  // or not.  The first pass may create symbols for new names, which live
  // until shutdown; the second pass must leave the count where it found it.
  for (int pass = 0; pass < 2; ++pass) {
    const u32 in_use = bytes_in_use();
    for (bool store : {false, true}) {
      MacroCode code{};
      if (MacroCompile(text, static_cast<u32>(size), store, code)) {
        if (!decodes_cleanly(code.bytes, code.length, OP_ENDPROC)) std::abort();
        free_macro_code(code);
      }
    }
    if (pass == 1 && bytes_in_use() != in_use) std::abort();
  }
  Item* before = areas.top;
  push_string(text, static_cast<u32>(size));
  SubstituteMacros(stack_top());
  if (stack_top().length() > kMaxSubstitutedLength) std::abort();
  areas.top = before;
  return 0;
}
