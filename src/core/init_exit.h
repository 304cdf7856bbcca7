// The INIT and EXIT procedures gathered while the symbol section is linked.
//
// Start-up runs the InitList (in three passes, last entry first) and frees
// it; a normal shutdown runs the ExitList from the first entry to the last
// and frees it.  Both lists grow by 4 entries at a time: a new zero-filled
// array, the old entries copied, the old array freed.
#pragma once

#include "core/types.h"

namespace xbr {

struct DynSymbol;

struct ProcedureList {
  DynSymbol** entries;  // null while capacity is 0
  u16 count;
  u16 capacity;
};

void add_init_procedure(DynSymbol* symbol);
void add_exit_procedure(DynSymbol* symbol);

const ProcedureList& init_list();
const ProcedureList& exit_list();

// Free one list and set its count and capacity to 0.
void free_init_list();
void free_exit_list();
// Shutdown: both of the above.
void release_init_exit();

}  // namespace xbr
