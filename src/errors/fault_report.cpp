// The fault report: what the process writes when a processor fault escapes
// everything else.
#include <cstdint>
#include <cstring>

#include "console/error_output.h"
#include "errors/fatal.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

constexpr u32 kReportSize = 8192;
char report[kReportSize];

// A fault inside the report itself ends the process at once, with what has
// been written so far.
long fault_in_report(const platform::ExceptionInfo*) { return 1; }

long fault_filter(const platform::ExceptionInfo*) {
  platform::SetUnhandledExceptionFilter(fault_in_report);
  error_output_text("General Protection Fault.");
  error_output_text("\r\n");
  fault_chain(report, kReportSize);
  error_output_text(report);
  platform::MessageBoxA(nullptr, report, "Error de Protecci\xF3n General", platform::MB_TASKMODAL);
  return 1;
}

// Whether a Frame's two head Items lie in the live stack above its bottom.
// The report runs after a fault, when the stack may be damaged: no register
// and no link is followed before it passes this.
bool live_frame(const Item* frame) {
  const auto at = reinterpret_cast<std::uintptr_t>(frame);
  return areas.bottom && at > reinterpret_cast<std::uintptr_t>(areas.bottom) &&
         at < reinterpret_cast<std::uintptr_t>(areas.top) &&
         (at - reinterpret_cast<std::uintptr_t>(areas.bottom)) % sizeof(Item) == 0;
}

}  // namespace

void fault_chain(char* buffer, u32 size) {
  u32 at = 0;
  buffer[0] = 0;
  const Item* frame = vm.base;
  for (u32 level = 0; live_frame(frame); ++level) {
    char name[128];
    procedure_display_name(frame, name, sizeof name);
    char line[192];
    std::strcpy(line, "- Llamado desde ");
    std::strcat(line, name);
    std::strcat(line, "(");
    char digits[16];
    // The running call's line is in the register; its callers saved theirs.
    const u16 number = level == 0 ? vm.line : frame_saved_line(frame);
    platform::wsprintfA(digits, "%d", static_cast<i32>(number));
    std::strcat(line, digits);
    std::strcat(line, ")\r\n");
    u32 len = static_cast<u32>(std::strlen(line));
    // A chain longer than the buffer keeps its innermost calls, whole lines only.
    if (at + len + 1 > size) break;
    std::memcpy(buffer + at, line, len + 1);
    at += len;
    // A caller lies below its callee; index 0 is the bottom, where the chain ends.
    const u32 caller = frame_caller(frame);
    if (caller == 0 || caller >= frame_index(frame)) break;
    frame = frame_at_index(caller);
  }
}

void install_fault_report() { platform::SetUnhandledExceptionFilter(fault_filter); }

}  // namespace xbr
