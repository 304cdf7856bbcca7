// SetUnhandledExceptionFilter: faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) are
// handed to the filter, on an alternate signal stack of 64 KiB so that a
// fault caused by an exhausted stack can still be reported.
//
// The filter gets the signal number and the faulting address.  When it
// returns 1 the process ends at once with exit code 1 (nothing else is
// flushed: the report has been written by the filter).  Any other answer, or
// no filter, lets the signal take its default action (the process dies of
// it), which is what the original system did when no filter handled a fault.
// A fault raised while the filter runs reaches the filter installed by then
// (the signal is not held back during the handler), so that a filter can end
// the process itself when its own work faults.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"

namespace xbr::platform {

namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

volatile ExceptionFilter current_filter = nullptr;
bool installed = false;

void on_fault(int sig, siginfo_t* info, void*) {
  const ExceptionFilter filter = current_filter;
  if (filter) {
    ExceptionInfo report = {static_cast<u32>(sig), info ? info->si_addr : nullptr};
    if (filter(&report) == 1) _exit(1);
  }
  // Default action: the raised signal kills the process at once (a
  // re-executed faulting instruction would too).
  signal(sig, SIG_DFL);
  raise(sig);
}

void install() {
  static char* stack = static_cast<char*>(std::malloc(kAltStackSize));
  if (stack) {
    stack_t ss = {};
    ss.ss_sp = stack;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
  }
  struct sigaction sa = {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  installed = true;
}

}  // namespace

ExceptionFilter SetUnhandledExceptionFilter(ExceptionFilter filter) {
  const ExceptionFilter previous = current_filter;
  current_filter = filter;
  if (!installed) install();
  return previous;
}

}  // namespace xbr::platform
