// The IdleHandlerTable: functions called at idle points (after every QOUT,
// at POLL, at some database operations) for the events their mask names.
#pragma once

#include "core/types.h"

namespace xbr {

using IdleHandler = void (*)();

// Appends (handler, mask); answers the new count.  A null handler only makes
// room and answers 0.
u16 register_idle_handler(IdleHandler handler, u16 mask);
// Handler number n (as register_idle_handler answered) does something only
// when the word at gate has moved since it last ran (the collector's check
// looks at nothing but the memory in use): until then a dispatch passes it.
void gate_idle_handler(u16 n, const u32* gate);
void dispatch_idle_event(u16 event);

struct IdleEntry {
  IdleHandler handler;
  u16 mask;
  const u32* gate;  // null: called at every event of its mask
  u32 seen;         // the gate's word when the handler last ran
};
struct IdleTable {
  IdleEntry* entries;
  u16 count;
  u16 capacity;
  // Kept with the entries: the events some handler without a gate takes,
  // the events some gated handler takes, and the gated handler when there
  // is exactly one (null otherwise).
  u16 ungated;
  u16 gated;
  const IdleEntry* solo;
  // The idle event's answer in two words, quiet while they are equal: a
  // word that never moves when no handler takes the event, one that always
  // differs when an ungated one does, the gate and the seen word of the one
  // gated handler; null when several are gated.
  const u32* poll_gate;
  const u32* poll_seen;
};
extern IdleTable idle_table;

// The gated entries' part of idle_event_quiet when several are gated.
bool idle_gates_quiet(u16 event);
// True when a dispatch of the event would call no handler: POLL heads every
// loop and has nothing to do on most turns.
[[gnu::always_inline]] inline bool idle_event_quiet(u16 event) {
  const IdleTable& t = idle_table;
  if (t.ungated & event) return false;
  if (!(t.gated & event)) return true;
  if (const IdleEntry* e = t.solo) return *e->gate == e->seen;
  return idle_gates_quiet(event);
}
// The event POLL dispatches, the idle event of the console's event set.
inline constexpr u16 kPollEvent = 0x2000;
// idle_event_quiet(kPollEvent), asked at every turn of every loop.
[[gnu::always_inline]] inline bool idle_poll_quiet() {
  const IdleTable& t = idle_table;
  if (const u32* gate = t.poll_gate) return *gate == *t.poll_seen;
  return idle_event_quiet(kPollEvent);
}
void release_idle_handlers();

}  // namespace xbr
