// The process, module and machine calls: the command line, the module file
// name, module handles and entry points, the error mode, ExitProcess, the
// computer name and the user name.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace xbr::platform {

namespace {

std::string& command_line() {
  static std::string line;
  return line;
}

std::string& module_path() {
  static std::string path;
  return path;
}

// Distinct addresses that stand for the two modules the run-time asks for.
char instance_module;
char kernel_module;

u32 error_mode = 0;

// Copies text with Windows's size rules: *size holds the buffer size in and
// the length out; a short buffer fails with code and the size needed (zero
// included).  with_zero: a success reports the length counting the zero.
bool copy_out(const std::string& text, char* buffer, u32* size, u32 code, bool with_zero) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const u32 needed = static_cast<u32>(text.size()) + 1;
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(code);
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = with_zero ? needed : needed - 1;
  return true;
}

}  // namespace

void set_process_arguments(int argc, const char* const* argv) {
  std::string& line = command_line();
  line.clear();
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (i) line += ' ';
    // Quotes keep an argument with blanks (or an empty one) in one piece,
    // unless it carries its own quotes.
    const bool quote = (arg.empty() || arg.find_first_of(" \t") != std::string::npos) &&
                       arg.find('"') == std::string::npos;
    if (quote) line += '"';
    line += arg;
    if (quote) line += '"';
  }
}

void set_module_file_name(const char* path) { module_path() = path ? path : ""; }

const char* GetCommandLineA() { return command_line().c_str(); }

void* GetModuleHandleA(const char* name) {
  if (!name) return &instance_module;
  if (strcasecmp(name, "kernel32.dll") == 0 || strcasecmp(name, "kernel32") == 0)
    return &kernel_module;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

u32 GetModuleFileNameA(void* module, char* buffer, u32 size) {
  if (module && module != &instance_module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path = module_path();
  if (path.empty()) {
    char cwd[PATH_MAX];
    path = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/xbr";
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    // Cut to the buffer, still ended by a zero.
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<u32>(path.size());
}

void* GetProcAddress(void* module, const char* name) {
  if (module == &kernel_module && name && std::strcmp(name, "GetDiskFreeSpaceExA") == 0)
    return reinterpret_cast<void*>(&GetDiskFreeSpaceExA);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

u32 SetErrorMode(u32 mode) {
  const u32 previous = error_mode;
  error_mode = mode;
  return previous;
}

void ExitProcess(u32 code) {
  std::fflush(nullptr);
  std::exit(static_cast<int>(code));
}

bool GetComputerNameA(char* buffer, u32* size) {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "LOCALHOST");
  return copy_out(host, buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

bool GetUserNameA(char* buffer, u32* size) {
  std::string name;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) name = pw->pw_name;
  if (name.empty())
    if (const char* v = std::getenv("LOGNAME")) name = v;
  return copy_out(name, buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

}  // namespace xbr::platform
