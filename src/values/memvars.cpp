// The MemvarTable and the PrivateStack.
#include "values/memvars.h"

#include "app/memory.h"
#include "app/symbols.h"
#include "values/memvars_ops.h"
#include "vm/vm.h"

namespace xbr {

MemvarState memvars{};

void release_privates() {
  while (memvars.private_count > 0 && memvars.privates[memvars.private_count - 1].frame == vm.base) {
    PrivateRecord& r = memvars.privates[memvars.private_count - 1];
    memvars.private_mark = static_cast<u16>(r.sym->memvar - 1);
    r.sym->memvar = r.saved_slot;
    --memvars.private_count;
  }
  vm.flags &= static_cast<u16>(~FF_PRIVATES);
}

void release_memvars() {
  mem_free(memvars.table);
  mem_free(memvars.privates);
  memvars = MemvarState{};
}

}  // namespace xbr
