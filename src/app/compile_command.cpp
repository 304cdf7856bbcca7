// The .prg commands of xbr and the program a built executable carries.
//
// A built executable is the xbr binary followed by a module file and a
// 16-byte trailer: the text "XBRPROG1" and the module file's length as a
// little-endian u64.  Start-up looks for the trailer in its own file.
#include "app/compile_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "app/program.h"
#include "compiler/compile.h"
#include "platform/process.h"

namespace xbr {

namespace {

// Turns .prg sources into module bytes, then runs them in this process, writes them to a file, or
// appends them to a copy of the running executable. The three commands share one path:
// parse_source_args fills a SourceArgs, compile_to_bytes makes the bytes, and the command decides
// where they go. A built executable enters at run_carried_program instead, which reads the bytes
// back from the end of its own file and joins the run command in run_module_bytes. The trailer
// written by cmd_build is read by both carried_length and run_carried_program, so its layout must
// change in all three together.
constexpr char kTrailerMagic[8] = {'X', 'B', 'R', 'P', 'R', 'O', 'G', '1'};
constexpr size_t kTrailerSize = 16;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "xbr: %s\n", message.c_str());
  return 2;
}

struct SourceArgs {
  std::vector<std::string> sources;
  CompileOptions options;
  std::string output;
  std::vector<std::string> program_args;  // after --
};

// Reads sources, -I DIR, -D NAME[=VALUE], -o FILE and (for run) -- ARGS.
bool parse_source_args(int argc, char** argv, bool with_output, SourceArgs& a, std::string& error) {
  // Starts at 2 because argv[0] is the executable and argv[1] the command word.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) a.program_args.push_back(argv[i]);
      break;
    }
    // Under run, -o is no option of xbr: it falls to the branch for non-sources and begins the
    // program's own arguments.
    if (arg == "-I" || arg == "-D" || (with_output && arg == "-o")) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      const std::string value = argv[++i];
      if (arg == "-I") a.options.include_dirs.push_back(value);
      else if (arg == "-o") a.output = value;
      else {
        // Splits at the first '=', so A=B=C defines A as "B=C", and a name without '=' gets an
        // empty value.
        const size_t eq = value.find('=');
        a.options.defines.push_back(eq == std::string::npos ? std::make_pair(value, std::string())
                                                            : std::make_pair(value.substr(0, eq), value.substr(eq + 1)));
      }
    } else if (arg.size() > 2 && (arg.rfind("-I", 0) == 0 || arg.rfind("-D", 0) == 0)) {
      const std::string value = arg.substr(2);
      if (arg[1] == 'I') a.options.include_dirs.push_back(value);
      else {
        const size_t eq = value.find('=');
        a.options.defines.push_back(eq == std::string::npos ? std::make_pair(value, std::string())
                                                            : std::make_pair(value.substr(0, eq), value.substr(eq + 1)));
      }
    } else if (!with_output && !is_source_name(arg.c_str())) {
      // xbr run a.prg ARGS: the first argument that is no source begins the program's own.
      for (; i < argc; ++i) a.program_args.push_back(argv[i]);
      // Nothing after this point is looked at again: in `xbr run a.prg x b.prg` both x and b.prg
      // go to the program.
      break;
    } else {
      a.sources.push_back(arg);
    }
  }
  // cmd_run_sources takes sources.front(), which relies on this check.
  if (a.sources.empty()) {
    error = "no source files";
    return false;
  }
  if (with_output && a.output.empty()) {
    error = "no output file (-o FILE)";
    return false;
  }
  return true;
}

// Compiles to module file bytes, printing every error; false when any.
// `verify`: check the module as the loader will (a run loads it anyway).
bool compile_to_bytes(const SourceArgs& a, std::vector<u8>& bytes, bool verify = true) {
  ImageDef def;
  std::vector<CompileDiagnostic> errors;
  if (!compile_files(a.sources, a.options, def, errors)) {
    for (const CompileDiagnostic& d : errors) std::fputs(format_diagnostic(d).c_str(), stderr);
    return false;
  }
  bytes = write_module_file(def);
  if (!verify) return true;
  // What the compiler writes passes the loader's checks and the verifier;
  // a module that did not would be the compiler's fault, said as such.
  ProgramImage check;
  std::string error;
  if (!read_module_file(bytes, check, error)) {
    std::fprintf(stderr, "xbr: internal error: the compiled module is refused: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool read_whole(const std::string& path, std::vector<u8>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool write_whole(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and the write then does nothing, so this one
  // test reports both.
  return static_cast<bool>(out);
}

// The length of the carried module file, 0 when the bytes carry none.
u64 carried_length(const std::vector<u8>& exe) {
  if (exe.size() < kTrailerSize) return 0;
  const u8* t = exe.data() + exe.size() - kTrailerSize;
  if (std::memcmp(t, kTrailerMagic, 8) != 0) return 0;
  u64 n = 0;
  // Builds the number from its highest byte, t[15], down to t[8]: the bytes 2C 01 followed by six
  // zeros give 300.
  for (int i = 7; i >= 0; --i) n = (n << 8) | t[8 + i];
  // A length that exceeds the bytes before the trailer counts as no program, which keeps the
  // subtraction in cmd_build from going below zero.
  return n <= exe.size() - kTrailerSize ? n : 0;
}

// Ends the process either way: with status 2 when the module is refused, otherwise through
// entry(). The image must be complete, system modules included, before set_program takes it over.
[[noreturn]] void run_module_bytes(std::vector<u8> bytes, SystemModules system, const std::string& program_path,
                                   const std::vector<std::string>& args) {
  ProgramImage image;
  std::string error;
  if (!read_module_file(std::move(bytes), image, error)) {
    std::fprintf(stderr, "xbr: %s\n", error.c_str());
    std::exit(2);
  }
  append_image(image, system());
  char resolved[PATH_MAX];
  platform::set_module_file_name(realpath(program_path.c_str(), resolved) ? resolved : program_path.c_str());
  static std::vector<std::string> kept;
  static std::vector<const char*> argv;
  kept.clear();
  kept.push_back(program_path);
  kept.insert(kept.end(), args.begin(), args.end());
  argv.clear();
  // The pointers refer to the strings in kept, so they are taken only once kept is full; a later
  // push_back could move the strings and leave argv dangling.
  for (const std::string& s : kept) argv.push_back(s.c_str());
  set_program(std::move(image));
  platform::set_process_arguments(static_cast<int>(argv.size()), argv.data());
  entry();
}

}  // namespace

bool is_source_name(const char* name) {
  const size_t n = std::strlen(name);
  // At least one character must precede the extension, so ".prg" alone is no source name.
  if (n < 5) return false;
  const char* e = name + n - 4;
  // Setting bit 0x20 folds an ASCII capital to its small letter: 'P' is 0x50 and becomes 0x70,
  // 'p'.
  return e[0] == '.' && (e[1] | 0x20) == 'p' && (e[2] | 0x20) == 'r' && (e[3] | 0x20) == 'g';
}

int cmd_run_sources(int argc, char** argv, SystemModules system) {
  SourceArgs a;
  std::string error;
  if (!parse_source_args(argc, argv, false, a, error)) return usage_error("run: " + error);
  std::vector<u8> bytes;
  if (!compile_to_bytes(a, bytes, false)) return 1;
  run_module_bytes(std::move(bytes), system, a.sources.front(), a.program_args);
}

// The output is opened only after the compile and its check succeed, so a source error leaves an
// existing output file as it was.
int cmd_compile(int argc, char** argv) {
  SourceArgs a;
  std::string error;
  if (!parse_source_args(argc, argv, true, a, error)) return usage_error("compile: " + error);
  std::vector<u8> bytes;
  if (!compile_to_bytes(a, bytes)) return 1;
  if (!write_whole(a.output, bytes)) return usage_error("cannot write " + a.output);
  return 0;
}

int cmd_build(int argc, char** argv) {
  SourceArgs a;
  std::string error;
  if (!parse_source_args(argc, argv, true, a, error)) return usage_error("build: " + error);
  std::vector<u8> module;
  if (!compile_to_bytes(a, module)) return 1;
  std::vector<u8> exe;
  if (!read_whole("/proc/self/exe", exe)) return usage_error("build: cannot read the xbr executable");
  // When the running xbr itself carries a program, that one is cut off first so the new file holds
  // a single program: 1000 bytes carrying 184 shrink to 1000 - 16 - 184 = 800.
  if (u64 carried = carried_length(exe)) exe.resize(exe.size() - kTrailerSize - carried);
  const u64 n = module.size();
  exe.insert(exe.end(), module.begin(), module.end());
  exe.insert(exe.end(), kTrailerMagic, kTrailerMagic + 8);
  for (int i = 0; i < 8; ++i) exe.push_back(static_cast<u8>(n >> (8 * i)));
  if (!write_whole(a.output, exe)) return usage_error("cannot write " + a.output);
  // The stream creates the file without execute permission, so it is added here.
  chmod(a.output.c_str(), 0755);
  return 0;
}

// Returns when no usable trailer is found, and the caller then carries on. Only the trailer is
// read at first, so an executable without a program is not loaded whole at every start.
void run_carried_program(int argc, char** argv, SystemModules system) {
  std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
  if (!in) return;
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(kTrailerSize)) return;
  u8 trailer[kTrailerSize];
  in.seekg(size - static_cast<std::streamoff>(kTrailerSize));
  if (!in.read(reinterpret_cast<char*>(trailer), kTrailerSize) || std::memcmp(trailer, kTrailerMagic, 8) != 0) return;
  u64 n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | trailer[8 + i];
  // The length is checked before the buffer is allocated, so a wrong one cannot ask for more than
  // the file holds.
  if (n == 0 || n > static_cast<u64>(size) - kTrailerSize) return;
  std::vector<u8> bytes(n);
  in.seekg(size - static_cast<std::streamoff>(kTrailerSize + n));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n))) return;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the path is built from the returned length; argv[0]
  // stands in when the link cannot be read.
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path = len > 0 ? std::string(self, static_cast<size_t>(len)) : std::string(argv[0]);
  run_module_bytes(std::move(bytes), system, path, args);
}

}  // namespace xbr
