// Start and stop events of the database layer.
#include "rdd/database.h"

#include "app/settings.h"
#include "console/error_output.h"

namespace xbr {

void database_notify(u16 event) {
  if (event == EVENT_STARTUP) settings.logical[SET_EXCLUSIVE] = 1;
}

}  // namespace xbr
