// RDDREGISTER, RDDSETDEFAULT and RDDLIST (the driver list).
#include "rdd/driver_functions.h"

#include <cstring>

#include "core/exit.h"
#include "errors/raise.h"
#include "rdd/driver_registry.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/stack.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

// The first 58 characters of text parameter n, zero-terminated (a literal
// text need not be); normalising cuts there anyway.
void name_parameter(char* out, int n) {
  u32 len = par_length(n);
  if (len > kDriverNameMax) len = kDriverNameMax;
  std::memcpy(out, par_string(n), len);
  out[len] = 0;
}

}  // namespace

// A missing, empty or non-text name is fatal 9001, one over 58 characters
// 9003, one the driver section does not hold 9002.  Without a numeric type
// the driver is registered with type 1, the type of every built-in driver.
void fn_rddregister() {
  if (!(par_info(1) & PT_STRING) || par_length(1) == 0) fatal(9001);
  if (par_length(1) > kDriverNameMax) fatal(9003);
  char name[kDriverNameMax + 1];
  name_parameter(name, 1);
  if (!driverExists(name)) fatal(9002);
  const u16 type = (par_info(2) & PT_NUMERIC) ? static_cast<u16>(par_long(2)) : 1;
  registerDriver(name, type);
  ret_nil();
}

// Answers the previous default (empty when none was set).  A name of no
// linked driver raises DBCMD 1015 and is not stored: the default stays a
// driver that exists.  The raise comes back only when the error block BREAKs.
void fn_rddsetdefault() {
  char previous[kDriverNameMax + 1] = "";
  if (const char* stored = stored_default_driver()) std::strcpy(previous, stored);
  if (par_info(1) & PT_STRING) {
    char name[kDriverNameMax + 1];
    name_parameter(name, 1);
    if (!driverExists(name)) {
      // While a BREAK unwinds, the ReturnItem carries its value.
      raise_argument("DBCMD", 1015, 0);
      return;
    }
    set_default_driver(name);
  }
  ret_string(previous);
}

// The names of the registered drivers of type nType (1 when absent or 0),
// in registration order; type 255 is never listed.
void fn_rddlist() {
  u16 type = static_cast<u16>(par_long(1));
  if (type == 0) type = 1;
  u32 n = 0;
  for (i8 i = 0; i < driver_registry.count; ++i) {
    const RddDriver& d = driver_registry.drivers[i];
    if (d.type == type && d.type != kUnlistedDriverType) ++n;
  }
  ret_array(n);
  u32 at = 0;
  for (i8 i = 0; i < driver_registry.count; ++i) {
    const RddDriver& d = driver_registry.drivers[i];
    if (d.type == type && d.type != kUnlistedDriverType)
      array_put_text(return_item(), ++at, d.name, static_cast<u32>(std::strlen(d.name)));
  }
}

}  // namespace xbr
