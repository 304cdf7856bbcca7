// Compiling .prg sources: preprocessing, one module per file, and the
// messages for the user.
#include "compiler/compile.h"

#include <fstream>
#include <sstream>

#include "compiler/preprocessor.h"
#include "compiler/prg_module.h"
#include "core/memory.h"

namespace xbr {

namespace {

// The compiler's trees and code buffers come from the tracked allocator;
// outside a started run-time it needs a heap of its own for the while.
struct HeapForCompile {
  bool own = false;
  HeapForCompile() {
    if (!memory.heap) own = heap_start();
  }
  ~HeapForCompile() {
    if (own) {
      mem_release_all();
      heap_stop();
    }
  }
};

PpOptions pp_options(const CompileOptions& options) {
  PpOptions pp;
  pp.include_dirs = options.include_dirs;
  pp.defines = options.defines;
  return pp;
}

void add_pp_errors(const std::vector<PpDiagnostic>& pp, std::vector<CompileDiagnostic>& errors) {
  for (const PpDiagnostic& d : pp) errors.push_back({d.file, d.line, d.col, d.message, ""});
}

// The source line as the file holds it, for the caret.
std::string source_line(const std::string& file, int line) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  for (int n = 1; std::getline(in, text); ++n)
    if (n == line) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return text;
    }
  return "";
}

}  // namespace

bool compile_sources(const std::vector<CompileSource>& sources, const CompileOptions& options, ImageDef& out,
                     std::vector<CompileDiagnostic>& errors) {
  HeapForCompile heap;
  const size_t before = errors.size();
  out = ImageDef{};
  for (const CompileSource& source : sources) {
    std::vector<PpLine> lines;
    std::vector<PpDiagnostic> pp_errors;
    preprocess_text(source.name, source.text, pp_options(options), lines, pp_errors);
    add_pp_errors(pp_errors, errors);
    compile_module(lines, source.name, out, errors);
  }
  return errors.size() == before;
}

bool compile_files(const std::vector<std::string>& paths, const CompileOptions& options, ImageDef& out,
                   std::vector<CompileDiagnostic>& errors) {
  HeapForCompile heap;
  const size_t before = errors.size();
  out = ImageDef{};
  for (const std::string& path : paths) {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      errors.push_back({path, 0, 0, "cannot read the file", ""});
      continue;
    }
    std::vector<PpLine> lines;
    std::vector<PpDiagnostic> pp_errors;
    preprocess_file(path, pp_options(options), lines, pp_errors);
    add_pp_errors(pp_errors, errors);
    compile_module(lines, path, out, errors);
  }
  return errors.size() == before;
}

std::string format_diagnostic(const CompileDiagnostic& d) {
  // The line as written when the compiler's text is found in it, so that
  // the column and the caret refer to the file; otherwise the text compiled.
  std::string shown = d.source;
  int col = d.col > 0 ? d.col : 1;
  const std::string original = d.line > 0 ? source_line(d.file, d.line) : "";
  if (!original.empty()) {
    const size_t first = shown.find_first_not_of(" \t");
    if (shown.empty() || first == std::string::npos) {
      shown = original;
    } else {
      const std::string core = shown.substr(first, 40);
      const size_t at = original.find(core);
      if (at != std::string::npos && static_cast<size_t>(col) > first) {
        col = static_cast<int>(at + (static_cast<size_t>(col) - first));
        shown = original;
      }
    }
  }
  std::ostringstream s;
  s << d.file;
  if (d.line > 0) s << ":" << d.line << ":" << col;
  s << ": error: " << d.message << "\n";
  if (d.line <= 0 || shown.empty()) return s.str();
  s << shown << "\n";
  std::string pad;
  for (int i = 1; i < col && static_cast<size_t>(i - 1) < shown.size(); ++i) pad += shown[i - 1] == '\t' ? '\t' : ' ';
  s << pad << "^\n";
  return s.str();
}

}  // namespace xbr
