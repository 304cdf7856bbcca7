// Helpers of the assembler tests: one source text to a module file and back.
#pragma once

#include <string>
#include <vector>

#include "core/module_file.h"
#include "asm/assembler.h"

namespace xbr::test {

// Assembles `text` as one source named "t.xasm"; an empty result and the
// message in error on failure.
std::vector<u8> assemble_text(const std::string& text, std::string* error = nullptr);

// The code area of an assembled source (no module file around it).
std::vector<u8> code_of(const std::string& text);

// read_module_file of a copy; the message on failure, "" on success.
std::string load_error(const std::vector<u8>& bytes);

}  // namespace xbr::test
