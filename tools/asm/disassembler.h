// The disassembler: a checked module image back to assembler text.
//
// Operands are printed as the bytes have them (symbols as indexes, jumps as
// displacements), with the symbol name or jump target in a comment, so that
// assembling the text gives back the same file for anything the assembler
// wrote.  Codeblock bodies are printed inline inside PUSHBLOCK { ... }.
#pragma once

#include <string>

#include "core/module_file.h"

namespace xbr {

// `image` must have passed read_module_file and not yet be linked.
std::string disassemble(const ProgramImage& image);

}  // namespace xbr
