// The preprocessor of .prg sources: turns source text into logical lines
// for the compiler.
//
// It joins continued lines, drops comments, follows #include, keeps the
// #define and #command/#translate tables and applies them, and evaluates
// #ifdef/#ifndef/#else/#endif.  Unless told otherwise it reads the bundled
// standard rules (std_rules.h) before every source, so that the everyday
// commands (? , USE, REPLACE, SET ... and the rest) arrive at the compiler
// as ordinary function calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace xbr {

struct PpDiagnostic {
  std::string file;
  int line = 0;
  int col = 0;
  std::string message;
};

// One logical line after preprocessing.  The text may hold several
// statements separated by ';' (what a rule produced); `line` is the source
// line where the logical line began.
struct PpLine {
  std::string file;
  int line = 0;
  std::string text;
};

struct PpOptions {
  std::vector<std::string> include_dirs;
  std::vector<std::pair<std::string, std::string>> defines;  // name, value
  bool std_rules = true;
};

// Both return false when any error was recorded; the lines produced so far
// are kept in `out` either way.
bool preprocess_file(const std::string& path, const PpOptions& opt, std::vector<PpLine>& out,
                     std::vector<PpDiagnostic>& errors);
bool preprocess_text(const std::string& name, const std::string& text, const PpOptions& opt,
                     std::vector<PpLine>& out, std::vector<PpDiagnostic>& errors);

}  // namespace xbr
