// libFuzzer target for the module loader, the verifier and the interpreter.
//
// Each input is taken as a module file.  The loader and the verifier run in
// the fuzzing process (they are what the coverage guides): whatever they
// refuse must be refused with a message; whatever they accept must
// disassemble, and every body they walked must have its height recorded.
// An accepted module is then run, linked in front of the system modules as
// `xbr run` links it, in a child process with an instruction budget (the
// run-time's fatal stops end a process, so the run cannot share this one).
// The child must end by itself with an exit code: a signal, a report of the
// sanitizers or of the processor-fault handler, or a run past the time
// limit is a failure, and the target aborts so that libFuzzer keeps the
// input.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/bundled_program.h"
#include "app/lifecycle.h"
#include "app/program.h"
#include "asm/disassembler.h"
#include "core/module_file.h"
#include "platform/process.h"
#include "vm/budget.h"

namespace {

using namespace xbr;

constexpr u64 kInstructionBudget = 20000;
constexpr int kSeconds = 10;  // far beyond what the budget allows

std::string scratch;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "module_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Runs the module in a child; answers what the child wrote when it ended
// badly, or "" when it ended with an exit code and no report.
std::string run_in_child(ProgramImage image) {
  int out[2];
  if (pipe(out) != 0) fail("pipe");
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (chdir(scratch.c_str()) != 0) _exit(120);
    // The run ends with exit(); libFuzzer's handler of an exiting target,
    // inherited through the fork, would take that for a crash of this input
    // and write it out as one.  The child leaves before that handler runs.
    on_exit([](int code, void*) {
      std::fflush(nullptr);
      _exit(code);
    }, nullptr);
    alarm(kSeconds);
    set_instruction_budget(kInstructionBudget);
    append_image(image, system_modules());
    set_program(std::move(image));
    const char* args[] = {"module_fuzz"};
    platform::set_process_arguments(1, args);
    entry();
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  // libFuzzer's own timer interrupts the read now and then: only the end of
  // the child's output ends it (closing early would kill the child by
  // SIGPIPE at its next write).
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < 65536) text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) fail("waitpid");
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return std::string(sig == SIGALRM ? "the run did not end within the time limit"
                                      : "the run died of signal " + std::to_string(sig)) + "\n" + text;
  }
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "General Protection Fault"})
    if (text.find(report) != std::string::npos) return "the run reported " + std::string(report) + "\n" + text;
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XBR_MSGBOX_LOG", "/dev/null", 1);
  char pattern[] = "/tmp/xbr-module-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) fail("mkdtemp");
  scratch = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<u8> bytes(data, data + size);
  ProgramImage image;
  std::string error;
  if (!read_module_file(bytes, image, error)) {
    if (error.empty()) fail("a refusal without a message");
    return 0;
  }
  if (disassemble(image).empty()) fail("an accepted module does not disassemble");
  for (const ProcedureRef& p : image_procedures(image)) {
    if (p.data) continue;
    bool found = false;
    for (const BodyHeight& h : image.heights) found = found || h.offset == p.offset;
    if (!found) fail("a procedure without its height", std::to_string(p.offset));
  }
  const std::string bad = run_in_child(std::move(image));
  if (!bad.empty()) fail("running an accepted module", bad);
  return 0;
}
