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
void release_idle_handlers();

}  // namespace xbr
