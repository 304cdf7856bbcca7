// The assembler: readable p-code text (docs/assembler.md) to an ImageDef,
// which write_module_file turns into a module file.
//
// It checks what the text can get wrong (mnemonics, operand ranges, labels,
// symbols, nesting) and that raw BYTE lines do not change how the code
// decodes.  It does not refuse what only the loader refuses (PTR operands,
// jumps given as numbers that miss an instruction), so that test programs can
// be written that the loader must turn down.
#pragma once

#include <string>
#include <vector>

#include "core/module_file.h"

namespace xbr {

struct SourceText {
  std::string name;  // shown in error messages
  std::string text;  // UTF-8
};

// Assembles the sources in order (their modules in link order).  On failure
// returns false with error = "file:line: what is wrong".
bool assemble(const std::vector<SourceText>& sources, ImageDef& out, std::string& error);
bool assemble_files(const std::vector<std::string>& paths, ImageDef& out, std::string& error);

}  // namespace xbr
