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
};
extern IdleTable idle_table;

// True when a dispatch of the event would call no handler: POLL heads every
// loop and has nothing to do on most turns.
inline bool idle_event_quiet(u16 event) {
  for (u16 i = 0; i < idle_table.count; ++i) {
    const IdleEntry& e = idle_table.entries[i];
    if (e.handler && (e.mask & event) && (!e.gate || *e.gate != e.seen)) return false;
  }
  return true;
}
void release_idle_handlers();

}  // namespace xbr
