// Memory variables: PUBLIC and PRIVATE variables found through the memvar
// slot of their name's DynSymbol.
//
// The MemvarTable is an array of Items addressed by 1-based slot: publics
// take slots 1, 2, ... upward, privates take slots from the capacity
// downward; the PrivateStack remembers, for every private, the slot its name
// had before, the Frame that created it and the name, so that the Frame's
// return gives the name back its outer variable.
//
// Invariants: slots 1..public_count are publics; slots above private_mark
// are privates in use (the collector marks exactly these two ranges); the
// PrivateStack's records are in creation order, so the newest privates of
// the running Frame are on top.
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

struct DynSymbol;

struct PrivateRecord {
  u16 saved_slot;     // slot the name had before (0 = none)
  Item* frame;        // frame base of the procedure that created the private
  DynSymbol* sym;
};

inline constexpr u16 kMemvarCapacity = 65535;

struct MemvarState {
  Item* table;            // capacity Items; slot s is table[s - 1]
  PrivateRecord* privates;
  u16 capacity;           // 65,535
  u16 public_count;
  u16 private_mark;       // the next private gets slot private_mark + 1
  u16 private_count;
  u16 configured_capacity = kMemvarCapacity;  // what the tables are made with
};
extern MemvarState memvars;

inline Item& memvar_item(u16 slot) { return memvars.table[slot - 1]; }

// Allocates the MemvarTable and the PrivateStack when they do not exist yet.
void ensure_memvars();
// A new public slot for sym (fatal 669 when the table is full).
u16 new_public_slot(DynSymbol* sym);
// A new private slot for sym owned by the running Frame, set to NIL
// (fatal 669 when the table or the PrivateStack is full).
u16 new_private_slot(DynSymbol* sym);

void release_memvars();

}  // namespace xbr
