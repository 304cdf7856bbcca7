// libFuzzer target for the .prg compiler.
//
// Each input is taken as the text of a source file and compiled.  The
// compiler may only answer with errors (each with a file, a line and a
// message); whatever it compiles without error must be a module file that
// the loader's checks and the verifier accept.  Nothing is run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/compile.h"
#include "core/module_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xbr;
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ImageDef def;
  std::vector<CompileDiagnostic> errors;
  if (!compile_sources({{"fuzz.prg", text}}, {}, def, errors)) {
    for (const CompileDiagnostic& d : errors) {
      if (d.file.empty() || d.message.empty()) {
        std::fprintf(stderr, "prg_fuzz: an error without its place or text\n");
        std::abort();
      }
    }
    return 0;
  }
  ProgramImage image;
  std::string error;
  if (!read_module_file(write_module_file(def), image, error)) {
    std::fprintf(stderr, "prg_fuzz: the compiled module is refused: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}
