// The IdleHandlerTable: entries {function, event mask}, grown by 16.
#include "core/idle.h"

#include <cstring>

#include "core/memory.h"

namespace xbr {

IdleTable idle_table{};

namespace {

IdleTable& idle = idle_table;

void summarise();

void ensure_room() {
  if (idle.count < idle.capacity) return;
  u16 capacity = static_cast<u16>(idle.capacity + 16);
  auto* grown = static_cast<IdleEntry*>(mem_alloc_zero(capacity * sizeof(IdleEntry)));
  if (idle.count) std::memcpy(grown, idle.entries, idle.count * sizeof(IdleEntry));
  mem_free(idle.entries);
  idle.entries = grown;
  idle.capacity = capacity;
  summarise();  // the single gated entry moved with the others
}

// The table's summary of its entries, after a change of them.
void summarise() {
  idle.ungated = idle.gated = 0;
  idle.solo = nullptr;
  u16 gates = 0;
  for (u16 i = 0; i < idle.count; ++i) {
    const IdleEntry& e = idle.entries[i];
    if (!e.gate) {
      idle.ungated |= e.mask;
      continue;
    }
    idle.gated |= e.mask;
    if (++gates == 1) idle.solo = &e;
  }
  if (gates != 1) idle.solo = nullptr;
  static const u32 kNever = 1, kStill = 0;
  idle.poll_gate = idle.poll_seen = &kStill;
  if (idle.ungated & kPollEvent) {
    idle.poll_gate = &kNever;
  } else if (idle.solo && (idle.gated & kPollEvent)) {
    idle.poll_gate = idle.solo->gate;
    idle.poll_seen = &idle.solo->seen;
  } else if (idle.gated & kPollEvent) {
    idle.poll_gate = nullptr;
  }
}

}  // namespace

u16 register_idle_handler(IdleHandler handler, u16 mask) {
  ensure_room();
  if (!handler) return 0;
  idle.entries[idle.count] = {handler, mask, nullptr, 0};
  ++idle.count;
  summarise();
  return idle.count;
}

void gate_idle_handler(u16 n, const u32* gate) {
  if (n == 0 || n > idle.count) return;
  idle.entries[n - 1].gate = gate;
  idle.entries[n - 1].seen = gate ? *gate - 1 : 0;  // the first dispatch calls it
  summarise();
}

void dispatch_idle_event(u16 event) {
  for (u16 i = 0; i < idle.count; ++i) {
    IdleEntry& e = idle.entries[i];
    if (!e.handler || !(e.mask & event)) continue;
    if (e.gate && *e.gate == e.seen) continue;
    const IdleHandler handler = e.handler;
    handler();
    // What the handler itself changed is its own doing, not news for it;
    // the table may have grown (and moved) meanwhile.
    IdleEntry& now = idle.entries[i];
    if (now.gate) now.seen = *now.gate;
  }
}

void release_idle_handlers() {
  mem_free(idle.entries);
  idle = IdleTable{};
}

bool idle_gates_quiet(u16 event) {
  const IdleTable& t = idle_table;
  for (u16 i = 0; i < t.count; ++i) {
    const IdleEntry& e = t.entries[i];
    if (e.gate && (e.mask & event) && *e.gate != e.seen) return false;
  }
  return true;
}

}  // namespace xbr
