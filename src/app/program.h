// The program the run-time runs: the modules of a module file (or of the
// bundled image) in link order, with the run-time's own built-in functions.
//
// Start-up links it: the symbol section becomes a tracked array of the
// image's records followed by one module of records for every built-in the
// image does not define itself, so that a name met only at run time (by the
// macro compiler, say) still finds its built-in function.  A record that
// defines a procedure becomes a p-code Function; a mere reference to a
// built-in's name resolves to the built-in, as a linker would have done.
#pragma once

#include "core/module_file.h"
#include "core/symbols.h"

namespace xbr {

// Installs the image that start-up will link (the caller keeps nothing).
void set_program(ProgramImage image);
const ProgramImage& program();
// Start-up step 4: builds the section and its functions and links them.
void link_program();
void release_program();

struct NativeEntry {
  const char* name;
  Function fn;
};
// The built-in functions of the run-time, by xBase name.
const Function* find_native(const char* name);
const NativeEntry* native_table(u32* count);

}  // namespace xbr
