// The xbr command: runs the bundled program, a module file, or the
// assembler and disassembler of module files.
//
//   xbr                         run the bundled sample program
//   xbr run FILE [ARGS...]      run a module file; ARGS are its command line
//   xbr run SRC.prg... [-- ARGS] compile .prg sources in memory and run them
//   xbr compile SRC.prg... -o FILE  compile .prg sources into a module file
//   xbr build SRC.prg... -o APP     write a standalone executable
//   xbr asm SOURCE... -o FILE   assemble sources into a module file
//   xbr dis FILE                disassemble a module file
//   xbr dbinfo FILE... [--json] show the headers of tables and indexes
//   xbr verify TABLE [INDEX...] check a table's size and its indexes' trees and keys
//   xbr dbf2pg TABLE.dbf [INDEX.ntx...]  upload a table to the PostgreSQL server
//   xbr pg2dbf TABLE            write a server table back as DBF, DBT and NTX files
//   xbr --help
//   xbr --version
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/compile_command.h"
#include "app/dbinfo_command.h"
#include "app/lifecycle.h"
#include "app/verify_command.h"
#include "app/pg_tools_command.h"
#include "core/module_file.h"
#include "app/program.h"
#include "asm/assembler.h"
#include "app/bundled_program.h"
#include "asm/disassembler.h"
#include "platform/process.h"
#include "vm/budget.h"

namespace {

using namespace xbr;

constexpr const char* kUsage =
    "usage: xbr                         run the bundled sample program\n"
    "       xbr run FILE [ARGS...]      run a module file with its command-line arguments\n"
    "       xbr run SRC.prg... [-- ARGS] compile .prg sources and run them (-I DIR, -D NAME[=VALUE])\n"
    "       xbr compile SRC.prg... -o FILE  compile .prg sources into a module file\n"
    "       xbr build SRC.prg... -o APP     write a standalone executable of the program\n"
    "       xbr asm SOURCE... -o FILE   assemble sources into a module file\n"
    "       xbr dis FILE                disassemble a module file\n"
    "       xbr dbinfo FILE... [--json] show the headers of DBF tables and NTX indexes\n"
    "       xbr verify TABLE [INDEX...] check a table against its size and its indexes\n"
    "       xbr dbf2pg TABLE.dbf [INDEX.ntx...]  upload a table and its indexes to PostgreSQL\n"
    "       xbr pg2dbf TABLE            write a PostgreSQL table back as DBF, DBT and NTX\n"
    "       xbr --help                  show this text\n"
    "       xbr --version               show the version\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "xbr: %s\n", message.c_str());
  return 2;
}

bool load_file(const std::string& path, ProgramImage& image, std::string& error,
               ModuleCheck check = ModuleCheck::CODE) {
  if (!load_module_file(path, image, error, check)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

[[noreturn]] void run_image(ProgramImage image, int argc, const char* const* argv) {
  set_program(std::move(image));
  platform::set_process_arguments(argc, argv);
  entry();
}

int cmd_run(int argc, char** argv) {
  if (argc < 3) return fail("run: missing module file\n" + std::string(kUsage));
  if (is_source_name(argv[2])) return cmd_run_sources(argc, argv, system_modules);
  ProgramImage image;
  std::string error;
  if (!load_file(argv[2], image, error)) return fail(error);
  append_image(image, system_modules());
  char resolved[PATH_MAX];
  platform::set_module_file_name(realpath(argv[2], resolved) ? resolved : argv[2]);
  run_image(std::move(image), argc - 2, argv + 2);
}

int cmd_asm(int argc, char** argv) {
  std::vector<std::string> sources;
  std::string output;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc) return fail("asm: -o needs a file name");
      output = argv[++i];
    } else {
      sources.push_back(argv[i]);
    }
  }
  if (sources.empty()) return fail("asm: no source files");
  if (output.empty()) return fail("asm: no output file (-o FILE)");
  ImageDef def;
  std::string error;
  if (!assemble_files(sources, def, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<u8> bytes = write_module_file(def);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return fail("cannot write " + output);
  return 0;
}

int cmd_dis(int argc, char** argv) {
  if (argc != 3) return fail("dis: give exactly one module file");
  ProgramImage image;
  std::string error;
  if (!load_file(argv[2], image, error, ModuleCheck::STRUCTURE)) return fail(error);
  std::fputs(disassemble(image).c_str(), stdout);
  return 0;
}

// The checks need a started run-time: a one-procedure program calls them.
int cmd_verify(int argc, char** argv) {
  std::string source, error;
  if (!verify_program_source(argc, argv, &source, &error)) return fail(error);
  ImageDef def;
  if (!assemble({{"verify", source}}, def, error)) return fail("verify: " + error);
  ProgramImage image;
  if (!read_module_file(write_module_file(def), image, error)) return fail("verify: " + error);
  append_image(image, system_modules());
  run_image(std::move(image), 1, argv);
}

// dbf2pg and pg2dbf run inside a started run-time in the same way.
int cmd_pg_tool(int argc, char** argv) {
  std::string source, error;
  if (!pg_tool_program_source(argc, argv, &source, &error)) return fail(error);
  ImageDef def;
  if (!assemble({{"pgtool", source}}, def, error)) return fail(std::string(argv[1]) + ": " + error);
  ProgramImage image;
  if (!read_module_file(write_module_file(def), image, error)) return fail(std::string(argv[1]) + ": " + error);
  append_image(image, system_modules());
  run_image(std::move(image), 1, argv);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef XBR_STEP_BUDGET
  // Builds for fuzzing end runs that loop forever (vm/budget.h).
  if (const char* steps = std::getenv("XBR_STEP_BUDGET")) set_instruction_budget(std::strtoull(steps, nullptr, 10));
#endif
  run_carried_program(argc, argv, system_modules);
  if (argc == 1) {
    const char* args[] = {argv[0]};
    run_image(bundled_program(), 1, args);
  }
  std::string command = argv[1];
  if (command == "--version") {
    std::puts("xbr " XBR_VERSION);
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "run") return cmd_run(argc, argv);
  if (command == "asm") return cmd_asm(argc, argv);
  if (command == "compile") return cmd_compile(argc, argv);
  if (command == "build") return cmd_build(argc, argv);
  if (command == "dis") return cmd_dis(argc, argv);
  if (command == "dbinfo") return cmd_dbinfo(argc, argv);
  if (command == "verify") return cmd_verify(argc, argv);
  if (command == "dbf2pg" || command == "pg2dbf") return cmd_pg_tool(argc, argv);
  return fail("unknown command '" + command + "'\n" + kUsage);
}
