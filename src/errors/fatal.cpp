// The fatal-error routine and the recovery failure.
#include "errors/fatal.h"

#include "console/error_output.h"
#include "errors/error_text.h"
#include "platform/text.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

// Writes the reason for a fatal end and the place it happened, then quits with exit code 1. Both
// reporting routines get the place from write_location, which writes nothing, not even its prefix,
// when vm.base is null or still at the stack bottom. Neither routine returns to its caller.
void write_location(const char* prefix) {
  if (!areas.bottom || vm.base == areas.bottom || !vm.base) return;
  char name[128];
  procedure_display_name(vm.base, name, sizeof name);
  error_output_text(prefix);
  error_output_text(name);
  error_output_text(" (");
  char digits[16];
  platform::wsprintfA(digits, "%d", static_cast<i32>(vm.line));
  error_output_text(digits);
  error_output_text(")");
}

void report_fatal(u32 code) {
  write_location("\r\n");
  error_output_text("  ");
  const char* t = error_text(code);
  if (*t) {
    error_output_text("Error no recuperable");
    error_output_number(" ", static_cast<i32>(code));
    error_output_text(": ");
    error_output_text(t);
  } else {
    error_output_number("Error interno ", static_cast<i32>(code));
  }
  error_output_text("\r\n");
  quit(1);
}

// The message comes before the location here, so the prefix is a comma; report_fatal writes the
// location first.
void recovery_failure() {
  error_output_text("\r\n");
  error_output_text("Fallo en la recuperaci\xF3n de un error");
  write_location(", ");
  quit(1);
}

}  // namespace xbr
