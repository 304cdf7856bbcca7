// The IdleHandlerTable: entries {function, event mask}, grown by 16.
#include "core/idle.h"

#include <cstring>

#include "core/memory.h"

namespace xbr {

namespace {

struct IdleEntry {
  IdleHandler handler;
  u16 mask;
};

struct IdleTable {
  IdleEntry* entries;
  u16 count;
  u16 capacity;
};
IdleTable idle{};

void ensure_room() {
  if (idle.count < idle.capacity) return;
  u16 capacity = static_cast<u16>(idle.capacity + 16);
  auto* grown = static_cast<IdleEntry*>(mem_alloc_zero(capacity * sizeof(IdleEntry)));
  if (idle.count) std::memcpy(grown, idle.entries, idle.count * sizeof(IdleEntry));
  mem_free(idle.entries);
  idle.entries = grown;
  idle.capacity = capacity;
}

}  // namespace

u16 register_idle_handler(IdleHandler handler, u16 mask) {
  ensure_room();
  if (!handler) return 0;
  idle.entries[idle.count] = {handler, mask};
  return ++idle.count;
}

void dispatch_idle_event(u16 event) {
  for (u16 i = 0; i < idle.count; ++i)
    if (idle.entries[i].handler && (idle.entries[i].mask & event)) idle.entries[i].handler();
}

void release_idle_handlers() {
  mem_free(idle.entries);
  idle = IdleTable{};
}

}  // namespace xbr
