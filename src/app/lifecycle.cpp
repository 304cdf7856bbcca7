// Entry, start-up, running the application, shutdown and quit.
#include "app/lifecycle.h"

#include <cstring>

#include "core/idle.h"
#include "core/init_exit.h"
#include "core/memory.h"
#include "app/bridge.h"
#include "app/program.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "console/error_output.h"
#include "convert/dates.h"
#include "errors/error_object.h"
#include "errors/fatal.h"
#include "platform/process.h"
#include "platform/text.h"
#include "rdd/database.h"
#include "values/api.h"
#include "values/classes.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/stack.h"
#include "vm/holders.h"
#include "vm/sequence.h"
#include "vm/vm.h"
#include "core/runtime_symbols.h"

namespace xbr {

// Carries the process from entry to exit. entry() starts the subsystems, splits the command line
// into `life`, runs the program and ends through quit(), which start-up has pointed at
// shutdown_and_exit(); shutdown() then undoes the start-up and the process leaves with the error
// level or 1. `life` is the state shared by these steps: the arguments for the procedures run, the
// exit code, and a counter that tells shutdown() how often it has been re-entered.
LifeState life{};

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }


void free_arguments() {
  for (u32 i = 0; i < life.argc; ++i) mem_free(life.argv[i]);
  mem_free(life.argv);
  life.argv = nullptr;
  life.argc = 0;
}

// Each procedure start-up and shutdown run begins with a clean call
// status: one that ended by unwinding (a BREAK outside any sequence) leaves
// it set, and a set status stops every built-in call of the next one.
void clear_call_status() { vm.call_status = 0; }

// A symbol called as a procedure without arguments.
void run_plain(DynSymbol* sym) {
  if (!sym || !sym->fn) return;
  clear_call_status();
  push_symbol(sym);
  push_nil();
  DoCall(0);
}

// quit(): the one way out after start-up.
[[noreturn]] void shutdown_and_exit(u16 code) {
  u16 r = shutdown(code);
  platform::ExitProcess(r == 0 ? life.error_level : 1);
}

}  // namespace

// Called twice by entry(), first with a null `out` to size the array and then to fill it. A quote
// counts only at the start of a token and stays in the copy: `app "a b" c` gives three tokens, the
// second being `"a b"` with its quotes. An empty line gives none.
u32 split_command_line(const char* line, char** out) {
  u32 count = 0;
  const char* p = line;
  while (*p) {
    const char* start = p;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') ++p;
      if (*p == '"') ++p;
    } else {
      while (*p && !is_blank(*p)) ++p;
    }
    if (out) out[count] = mem_strndup(start, static_cast<u32>(p - start));
    count = (count + 1) & 0xFFFF;
    while (is_blank(*p)) ++p;
  }
  return count;
}

void install_exits() { install_exit_routines({report_fatal, shutdown_and_exit}); }

u16 startup(u16 arg) {
  install_exits();
  // The exits are already installed here, because entry() answers a failure by calling quit(1).
  if (!heap_start()) return 1;
  console_start();
  start_item_areas();
  start_vm();
  start_heap();
  link_program();
  install_setting_handlers();
  gate_idle_handler(register_idle_handler(collector_check, 0x2001), &memory.changes);
  runtime_symbols.dovizoz = find_or_create("DOVIZOZ");
  runtime_symbols.eval = find_or_create("EVAL");
  settings.number[SET_DECIMALS] = 2;
  set_setting_text(SET_DATEFORMAT, "mm/dd/yy");
  settings.number[SET_EPOCH] = 1900;
  install_date_handlers();
  set_setting_text(SET_PATH, "");
  set_setting_text(SET_DEFAULT, "");
  register_sequence_hook(stack_level_hook);
  console_notify(EVENT_STARTUP);
  database_notify(EVENT_STARTUP);
  // The caller's value comes back on success, so entry() must pass 0 for its test against 0 to
  // work.
  return arg;
}

bool run_with_arguments(DynSymbol* sym) {
  if (!sym || !sym->fn) return false;
  clear_call_status();
  push_symbol(sym);
  push_nil();
  u16 n = 0;
  for (u32 i = 1; i < life.argc; ++i) {
    const char* t = life.argv[i];
    // The second test catches a quoted switch, whose token still begins with its quote: `app /b
    // data "/q" out` passes only data and out. Checking t[0] first keeps an empty token from being
    // read past its end.
    if (t[0] == '/' || (t[0] && t[1] == '/')) continue;
    push_cstring(t);
    ++n;
  }
  DoCall(n);
  return true;
}

void run_init_procedures() {
  const ProcedureList& inits = init_list();
  if (inits.count) {
    for (int pass = 0; pass < 3; ++pass) {
      // With entries A, STATICS$, B, BASEINIT$ the calls are STATICS$, BASEINIT$, B, A. The list
      // is freed only after the last pass, since each pass walks it again.
      for (u32 i = inits.count; i-- > 0;) {
        DynSymbol* sym = inits.entries[i];
        const char* name = symbol_name(sym);
        bool statics = std::strcmp(name, "STATICS$") == 0;
        bool baseinit = std::strcmp(name, "BASEINIT$") == 0;
        if ((pass == 0 && statics) || (pass == 1 && baseinit) || (pass == 2 && !statics && !baseinit))
          run_with_arguments(sym);
      }
    }
    free_init_list();
  }
}

u16 run_application() {
  run_init_procedures();
  DynSymbol* help = find("HELP");
  if (help && help->fn) run_with_arguments(find("__SETHELPK"));
  DynSymbol* appmain = find("_APPMAIN");
  if (appmain && appmain->fn) {
    run_with_arguments(appmain);
    return 0;
  }
  ModuleSymbol* section = symbol_section();
  for (u32 i = 0; i < symbol_section_count(); ++i) {
    if (section[i].name[0]) {
      run_with_arguments(find_or_create(section[i].name));
      break;
    }
  }
  return 0;
}

u16 shutdown(u16 code) {
  ++life.terminations;
  // EXIT procedures run only on the first entry with code 0, so one that itself quits does not
  // start them again.
  if (life.terminations == 1 && code == 0) {
    const ProcedureList& exits = exit_list();
    for (u32 i = 0; i < exits.count; ++i) run_plain(exits.entries[i]);
    free_exit_list();
    DynSymbol* eb = find("ERRORBLOCK");
    if (eb && eb->fn) {
      clear_call_status();
      push_symbol(eb);
      push_nil();
      push_nil();
      DoCall(1);
    }
  }
  database_notify(EVENT_SHUTDOWN);
  console_notify(EVENT_SHUTDOWN);
  if (life.terminations >= 4) {
    error_output_text("\r\n\r\nAborted during termination");
    return 1;
  }
  // This second step makes re-entry during the releases count towards the limit: a plain run
  // leaves 2, a re-entry from below reads 3 and leaves 4, and the next reads 5 and aborts.
  ++life.terminations;
  release_libraries();
  release_errors();
  release_classes();
  // The stack, the pool and the return value are emptied before collect_now(), so they hold no
  // values when it runs.
  if (areas.bottom) {
    areas.top = areas.bottom;
    areas.pool_top = areas.pool_end;
    areas.pool_free = nullptr;
    set_nil(return_item());
  }
  release_memvars();
  release_holders();
  release_sequences();
  collect_now();
  release_heap_objects();
  for (int n = 1; n <= SET_COUNT; ++n) {
    mem_free(settings.text[n]);
    // Cleared so that a re-entered shutdown does not free the same text twice.
    settings.text[n] = nullptr;
  }
  release_idle_handlers();
  release_vm();
  release_init_exit();
  release_symbols();
  release_program();
  // Asked before the item areas go, because the answer is needed after mem_release_all().
  const bool objects = object_system_started();
  release_item_areas();
  const i32 unreleased = mem_release_all();
  if (unreleased != 0 && objects) {
    char text[64];
    platform::wsprintfA(text, "Bytes sin liberar: %ld", unreleased);
    error_output_text(text);
  }
  return code;
}


void entry() {
  install_fault_report();
  if (startup(0) != 0) {
    error_output_text("\r\n\r\nInitialization errors\r\n");
    quit(1);
  }
  const char* line = platform::GetCommandLineA();
  u32 count = split_command_line(line, nullptr);
  life.argv = static_cast<char**>(mem_alloc_zero((count ? count : 1) * sizeof(char*)));
  life.argc = split_command_line(line, life.argv);
  run_application();
  free_arguments();
  quit(0);
}

void fn_errorlevel() {
  u16 old = life.error_level;
  // The value is read from the top of the stack, so it is the last argument given; without
  // arguments the level is only reported.
  if (par_count() >= 1) life.error_level = static_cast<u16>(to_int16(*areas.top));
  ret_long(old);
}

void fn_quit() { quit(0); }

}  // namespace xbr
