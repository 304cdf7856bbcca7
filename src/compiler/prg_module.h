// Compiling the logical lines of one source file into one module.
#pragma once

#include <string>
#include <vector>

#include "compiler/compile.h"
#include "compiler/preprocessor.h"
#include "core/module_file.h"

namespace xbr {

// Appends the file's module to `image` (its records to a new ModuleDef, its
// code to the code area).  Errors are appended to `errors`; the module is
// appended whatever happened, and is meaningless when there were errors.
void compile_module(const std::vector<PpLine>& lines, const std::string& file_name, ImageDef& image,
                    std::vector<CompileDiagnostic>& errors);

}  // namespace xbr
