// What the fuzz targets of the database share: a started run-time whose
// error block BREAKs with the error object, calls of its functions that
// bring such an error back, small Item makers, the current area's flags, and
// the files of a private scratch directory.
//
// A target sets fuzz_name (for its failure reports) and calls
// start_runtime once, from LLVMFuzzerInitialize.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "app/program.h"
#include "asm/assembler.h"
#include "core/memory.h"
#include "core/module_file.h"
#include "core/symbols.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::fuzz {

inline constexpr const char* kTrapProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol TRAP public

proc MAIN
  LINE 0
  ENDPROC
endproc

; ERRORBLOCK({|e| BREAK(e)})
proc TRAP
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    BREAK
    ENDBLOCK
  }
  DO 1
  ENDPROC
endproc
)";

inline const char* fuzz_name = "fuzz";
inline std::string dir;  // the scratch directory, also the current one

[[noreturn]] inline void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "%s: %s %s\n", fuzz_name, what, detail.c_str());
  std::abort();
}

struct Raised {
  bool raised = false;
  std::string subsystem;
  u16 gencode = 0;
  u16 subcode = 0;
};

inline std::string describe(const Raised& r) {
  return "!" + r.subsystem + " " + std::to_string(r.gencode) + "/" + std::to_string(r.subcode);
}

// Calls a function of the run-time; an error it raised comes back through
// the TRAP block's BREAK as the error object.
inline Item call(const char* name, const std::vector<Item>& args, Raised* raised) {
  Item* before = areas.top;
  push_symbol(find_or_create(name));
  push_nil();
  for (const Item& a : args) *push_slot() = a;
  DoCall(static_cast<u16>(args.size()));
  Item r = return_item();
  *raised = Raised{};
  if (vm.call_status == kUnwind) {
    vm.call_status = 0;
    raised->raised = true;
    if (!r.is_array()) fail("an error without its error object");
    Item e;
    set_nil(e);
    array_get(r, 1, MASK_ANY, e);
    const u8* bytes = reinterpret_cast<const u8*>(string_text(e));
    raised->gencode = load_u16(bytes + 2);
    raised->subcode = load_u16(bytes + 10);
    set_nil(e);
    array_get(r, 3, MASK_ANY, e);
    raised->subsystem = std::string(string_text(e), e.length());
    set_nil(r);
  }
  if (areas.top != before) fail("the call left the stack unbalanced", name);
  return r;
}

// A call that must not raise.
inline Item must(const char* name, const std::vector<Item>& args = {}) {
  Raised raised;
  Item r = call(name, args, &raised);
  if (raised.raised) fail("a call raised", std::string(name) + " " + describe(raised));
  return r;
}

inline Item text_item(const char* s) {
  Item it;
  set_literal_string(it, s, static_cast<u32>(std::strlen(s)));
  return it;
}

inline Item logical(bool v) {
  Item it;
  set_logical(it, v);
  return it;
}

inline Item number(i32 v) {
  Item it;
  set_long(it, v, 10);
  return it;
}

inline WorkArea* area() {
  WorkArea* wa = current_workarea();
  if (!wa) fail("no table in the current area");
  return wa;
}

inline u32 recno() {
  Item out;
  set_long(out, 0, 7);
  area()->methods->recNo(area(), &out);
  return static_cast<u32>(out.v.l);
}

inline bool flag(u16 (*get)(WorkArea*, u16*)) {
  u16 f = 0;
  if (get(area(), &f) != 0) fail("a flag could not be read");
  return f != 0;
}
inline bool at_eof() { return flag(area()->methods->eof); }
inline bool at_bof() { return flag(area()->methods->bof); }

// The file's bytes; false when it cannot be opened.
inline bool read_file(const std::string& path, std::string* out) {
  out->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
  std::fclose(f);
  return true;
}

inline bool same_file(const std::string& path, const std::string& bytes) {
  std::string now;
  return read_file(path, &now) && now == bytes;
}

inline void write_whole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) fail("cannot write", path);
}

// Boxes go nowhere; a scratch directory becomes the current one (removed
// at exit by cleanup); the trap program runs with the drivers registered
// and its error block set.
inline void start_runtime(const char* scratch_pattern, void (*cleanup)(), std::initializer_list<const char*> drivers) {
  setenv("XBR_MSGBOX_LOG", "/dev/null", 1);
  std::string pattern = scratch_pattern;
  if (!mkdtemp(pattern.data())) fail("mkdtemp");
  dir = pattern;
  if (chdir(dir.c_str()) != 0) fail("chdir", dir);
  std::atexit(cleanup);
  ImageDef def;
  std::string error;
  if (!assemble({{"fuzz.xasm", kTrapProgram}}, def, error)) fail("assemble", error);
  ProgramImage image;
  if (!read_module_file(write_module_file(def), image, error)) fail("module", error);
  set_program(std::move(image));
  if (startup(0) != 0) fail("startup");
  for (const char* d : drivers) must("RDDREGISTER", {text_item(d), number(1)});
  must("TRAP");
}

}  // namespace xbr::fuzz
