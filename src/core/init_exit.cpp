// The InitList and the ExitList: arrays of DynSymbol pointers appended to by
// the linker, grown 4 entries at a time through the tracked allocator.

#include "core/init_exit.h"

#include <cstring>

#include "core/memory.h"

namespace xbr {

namespace {

ProcedureList init_procedures;
ProcedureList exit_procedures;

void append(ProcedureList& list, DynSymbol* symbol) {
  if (list.count == list.capacity) {
    const u16 capacity = static_cast<u16>(list.capacity + 4);
    auto** entries = static_cast<DynSymbol**>(mem_alloc_zero(capacity * sizeof(DynSymbol*)));
    if (list.entries) {
      std::memcpy(entries, list.entries, list.count * sizeof(DynSymbol*));
      mem_free(list.entries);
    }
    list.entries = entries;
    list.capacity = capacity;
  }
  list.entries[list.count++] = symbol;
}

void release(ProcedureList& list) {
  if (list.entries) mem_free(list.entries);
  list = ProcedureList{};
}

}  // namespace

void add_init_procedure(DynSymbol* symbol) { append(init_procedures, symbol); }
void add_exit_procedure(DynSymbol* symbol) { append(exit_procedures, symbol); }

const ProcedureList& init_list() { return init_procedures; }
const ProcedureList& exit_list() { return exit_procedures; }

void free_init_list() { release(init_procedures); }
void free_exit_list() { release(exit_procedures); }

void release_init_exit() {
  free_init_list();
  free_exit_list();
}

}  // namespace xbr
