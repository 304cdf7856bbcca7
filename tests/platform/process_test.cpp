// The command line, modules, machine names, ExitProcess and the fault filter.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace xbr::platform {
namespace {

// An argument is quoted when it is empty or holds a blank or a tab, unless it has a quote
// character of its own, which makes it go in unchanged. The program name follows the same rule as
// the rest.
TEST(CommandLine, ArgumentsAreJoinedAndQuotedAsOnTheOriginal) {
  struct Case {
    std::vector<const char*> args;
    const char* line;
  };
  const Case cases[] = {
      {{"xbr"}, "xbr"},
      {{"xbr", "uno", "dos"}, "xbr uno dos"},
      {{"/opt/my apps/xbr", "a"}, "\"/opt/my apps/xbr\" a"},
      {{"xbr", "con blanco", "tab\there"}, "xbr \"con blanco\" \"tab\there\""},
      {{"xbr", ""}, "xbr \"\""},
      {{"xbr", "dice \"hola\" ya"}, "xbr dice \"hola\" ya"},  // its own quotes: kept as is
      {{"xbr", "\""}, "xbr \""},
  };
  for (const Case& c : cases) {
    // The vector has no closing null pointer as a real argv has, so the count alone marks the end.
    // Each case replaces the line built by the one before.
    set_process_arguments(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_STREQ(GetCommandLineA(), c.line);
  }
}

// The return value is the length without the ending zero when the name fits: "/srv/app/xbr" gives
// 12. The instance handle and null both name the program itself.
TEST(Module, FileNameDefaultSetAndCut) {
  char buf[PATH_MAX];
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  void* instance = GetModuleHandleA(nullptr);
  ASSERT_NE(instance, nullptr);
  set_module_file_name("/srv/app/xbr");
  EXPECT_EQ(GetModuleFileNameA(instance, buf, sizeof buf), 12u);
  EXPECT_STREQ(buf, "/srv/app/xbr");
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), 12u);
  // Too small: cut, ended by a zero, and the size is returned.
  EXPECT_EQ(GetModuleFileNameA(instance, buf, 5), 5u);
  // Five bytes hold four characters and the zero, so the last part of the path is lost.
  EXPECT_STREQ(buf, "/srv");
  // An empty name brings back the default, the current directory plus "/xbr". It also keeps the
  // name set above from staying in force for later tests in this process.
  set_module_file_name("");
  const std::string fallback = std::string(cwd) + "/xbr";
  EXPECT_EQ(GetModuleFileNameA(instance, buf, sizeof buf), fallback.size());
  EXPECT_EQ(buf, fallback);
}

TEST(Module, HandlesAndEntryPoints) {
  void* kernel = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(kernel, GetModuleHandleA(nullptr));
  EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
  using DiskFreeSpaceEx = bool (*)(const char*, u64*, u64*, u64*);
  // GetProcAddress gives an untyped address, so the alias must match the real signature exactly;
  // nothing checks the cast.
  auto entry = reinterpret_cast<DiskFreeSpaceEx>(GetProcAddress(kernel, "GetDiskFreeSpaceExA"));
  ASSERT_NE(entry, nullptr);
  u64 free_bytes = 0;
  EXPECT_TRUE(entry(nullptr, &free_bytes, nullptr, nullptr));
  EXPECT_EQ(GetProcAddress(kernel, "GetDiskFreeSpaceExW"), nullptr);
  // Entry points belong to one module: the name found through the kernel handle is not found
  // through the program's own.
  EXPECT_EQ(GetProcAddress(GetModuleHandleA(nullptr), "GetDiskFreeSpaceExA"), nullptr);
}

TEST(Process, ErrorModeRemembersThePreviousMode) {
  // The call returns the mode it replaces, so each step checks the value set by the step before,
  // and the last one puts the original mode back.
  const u32 original = SetErrorMode(1);
  EXPECT_EQ(SetErrorMode(5), 1u);
  EXPECT_EQ(SetErrorMode(original), 5u);
}

TEST(Machine, ComputerNameFollowsTheBufferRules) {
  char host[256] = {};
  // One byte less than the array is offered, so the zeroed last byte ends the name even if
  // gethostname cuts it.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const u32 length = static_cast<u32>(std::strlen(host));
  char buf[256];
  u32 size = sizeof buf;
  ASSERT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_STREQ(buf, host);
  EXPECT_EQ(size, length);  // without the zero
  // A name of 5 characters needs 6 bytes; offering 5 must fail and report 6.
  size = length;            // one short
  EXPECT_FALSE(GetComputerNameA(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, length + 1);
}

TEST(Machine, UserNameFollowsTheBufferRules) {
  char buf[256];
  u32 size = sizeof buf;
  ASSERT_TRUE(GetUserNameA(buf, &size));
  EXPECT_GT(std::strlen(buf), 0u);
  EXPECT_EQ(size, std::strlen(buf) + 1);  // this call counts the zero
  // One byte has room for the zero alone, and the name was just shown not to be empty, so the call
  // must fail and report the full need, zero included.
  u32 small = 1;
  EXPECT_FALSE(GetUserNameA(buf, &small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, size);
}

// Runs body in a child and returns its wait status.
template <class F>
int status_of(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // Reached only when body returns. Without it the child would go on into the rest of the test
    // program; 99 sets this case apart from the codes the tests expect.
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(Process, ExitProcessFlushesAndEndsWithTheCode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int status = status_of([&] {
    dup2(fds[1], 1);
    std::fputs("pending", stdout);  // still buffered when ExitProcess is called
    ExitProcess(7);
  });
  // The parent must drop its copy of the write end before reading, or a child that wrote nothing
  // would leave read waiting forever instead of seeing the end of the pipe.
  close(fds[1]);
  char buf[16] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "pending");
}

// The filter is a plain function pointer and cannot capture, so the child leaves the pipe's
// descriptor here before it faults.
int report_fd = -1;
// A result of 1 ends the process with exit code 1, while 0 lets the signal take its default
// course. It uses write rather than stdio, so the note reaches the pipe without a flush.
long report_and_end(const ExceptionInfo* info) {
  char note[32];
  int n = std::snprintf(note, sizeof note, "signal %u", info->code);
  if (write(report_fd, note, static_cast<size_t>(n)) < 0) return 0;
  return 1;
}
long pass_on(const ExceptionInfo*) { return 0; }

// Volatile, so the compiler cannot prove that the recursion below has no end. Depth counts up from
// 0 and does not meet -1 before the stack runs out.
volatile int never = -1;
int overflow_stack(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth == never) return 0;
  // Adding pad[0] after the call returns keeps this from becoming a tail call, so each level
  // really uses its 4096 bytes of stack.
  return overflow_stack(depth + 1) + pad[0];
}

TEST(FaultFilter, FilterReportsAndEndsWithCodeOne) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
  for (int sig : signals) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = status_of([&] {
      report_fd = fds[1];
      SetUnhandledExceptionFilter(report_and_end);
      raise(sig);
    });
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              "signal " + std::to_string(sig));
  }
}

// The normal stack is used up when the signal arrives, so the note can come through only if the
// handler runs on a separate stack.
TEST(FaultFilter, StackOverflowIsStillReported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int status = status_of([&] {
    report_fd = fds[1];
    SetUnhandledExceptionFilter(report_and_end);
    overflow_stack(0);
  });
  close(fds[1]);
  char buf[32] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "signal 11");
}

TEST(FaultFilter, WithoutAHandlingFilterTheSignalTakesItsCourse) {
  int declined = status_of([] {
    SetUnhandledExceptionFilter(pass_on);
    raise(SIGFPE);
  });
  EXPECT_TRUE(WIFSIGNALED(declined) && WTERMSIG(declined) == SIGFPE) << declined;
  int none = status_of([] {
    SetUnhandledExceptionFilter(report_and_end);
    // Setting a filter returns the one it replaces, and null removes it. Exit code 20 would show
    // up below as a normal exit and fail the check for a signal.
    if (SetUnhandledExceptionFilter(nullptr) != &report_and_end) _exit(20);
    raise(SIGSEGV);
  });
  EXPECT_TRUE(WIFSIGNALED(none) && WTERMSIG(none) == SIGSEGV) << none;
}

}  // namespace
}  // namespace xbr::platform
