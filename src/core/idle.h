// The IdleHandlerTable: functions called at idle points (after every QOUT,
// at POLL, at some database operations) for the events their mask names.
#pragma once

#include "core/types.h"

namespace xbr {

using IdleHandler = void (*)();

// Appends (handler, mask); answers the new count.  A null handler only makes
// room and answers 0.
u16 register_idle_handler(IdleHandler handler, u16 mask);
void dispatch_idle_event(u16 event);
void release_idle_handlers();

}  // namespace xbr
