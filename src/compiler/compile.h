// The .prg compiler: xBase source files to the modules of a module file.
//
// Each source is preprocessed (compiler/preprocessor.h), its logical lines
// are cut into statements (prg_lexer.h) and compiled into one module, the
// files in the order given; the first procedure of the first file is the
// program's main procedure.  Expressions go through the macro compiler's
// parser and code generator, with the module's symbols and variables.
// Every error of every file is collected; no image is produced when there
// is one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/module_file.h"

namespace xbr {

struct CompileOptions {
  std::vector<std::string> include_dirs;
  std::vector<std::pair<std::string, std::string>> defines;
};

struct CompileDiagnostic {
  std::string file;
  int line = 0;
  int col = 0;
  std::string message;
  std::string source;  // the logical line the error is in, when known
};

struct CompileSource {
  std::string name;  // file name, for messages and the implicit procedure's name
  std::string text;
};

bool compile_files(const std::vector<std::string>& paths, const CompileOptions& options, ImageDef& out,
                   std::vector<CompileDiagnostic>& errors);
bool compile_sources(const std::vector<CompileSource>& sources, const CompileOptions& options, ImageDef& out,
                     std::vector<CompileDiagnostic>& errors);

// "file:LINE:COL: error: message", then the source line and a caret under
// the column.
std::string format_diagnostic(const CompileDiagnostic& d);

}  // namespace xbr
