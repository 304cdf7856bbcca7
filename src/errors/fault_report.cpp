// The fault report: what the process writes when a processor fault escapes
// everything else.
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

long fault_filter(const platform::ExceptionInfo*) {
  error_output_text("General Protection Fault.");
  error_output_text("\r\n");
  fault_chain(report, kReportSize);
  error_output_text(report);
  platform::MessageBoxA(nullptr, report, "Error de Protecci\xF3n General", platform::MB_TASKMODAL);
  return 1;
}

}  // namespace

void fault_chain(char* buffer, u32 size) {
  u32 at = 0;
  buffer[0] = 0;
  for (u32 level = 0;; ++level) {
    Item* frame = FrameAt(level);
    if (!frame) break;
    char name[128];
    procedure_display_name(frame, name, sizeof name);
    char line[192];
    std::strcpy(line, "- Llamado desde ");
    std::strcat(line, name);
    std::strcat(line, "(");
    char digits[16];
    platform::wsprintfA(digits, "%d", static_cast<i32>(frame_saved_line(frame)));
    std::strcat(line, digits);
    std::strcat(line, ")\r\n");
    u32 len = static_cast<u32>(std::strlen(line));
    // A chain longer than the buffer keeps its innermost calls, whole lines only.
    if (at + len + 1 > size) break;
    std::memcpy(buffer + at, line, len + 1);
    at += len;
  }
}

void install_fault_report() { platform::SetUnhandledExceptionFilter(fault_filter); }

}  // namespace xbr
