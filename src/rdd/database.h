// The database layer's part of start-up and shutdown.
#pragma once

#include "app/types.h"

namespace xbr {

// EVENT_STARTUP: the exclusive-open default (setting 8) becomes true.
// EVENT_SHUTDOWN: every workarea is closed.
void database_notify(u16 event);

}  // namespace xbr
