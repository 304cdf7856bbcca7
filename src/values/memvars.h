// Memory variables: PUBLIC and PRIVATE variables found through the memvar
// slot of their name's DynSymbol.
//
// The MemvarTable is an array of Items addressed by 1-based slot: publics
// take slots 1, 2, ... upward, privates take slots from the capacity
// downward; the PrivateStack remembers, for every private, the slot its name
// had before, the Frame that created it and the name, so that the Frame's
// return gives the name back its outer variable.
#pragma once

#include "app/types.h"
#include "values/item.h"

namespace xbr {

struct DynSymbol;

struct PrivateRecord {
  u16 saved_slot;     // slot the name had before (0 = none)
  Item* frame;        // frame base of the procedure that created the private
  DynSymbol* sym;
};

struct MemvarState {
  Item* table;            // capacity Items; slot s is table[s - 1]
  PrivateRecord* privates;
  u16 capacity;           // 65,535
  u16 public_count;
  u16 private_mark;       // the next private gets slot private_mark + 1
  u16 private_count;
};
extern MemvarState memvars;

inline Item& memvar_item(u16 slot) { return memvars.table[slot - 1]; }

void release_memvars();

}  // namespace xbr
