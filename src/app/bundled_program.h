// The program built into the executable: the sample's MAIN module followed
// by the system modules (error system, drivers' registration), assembled at
// build time from src/sysprocs.  Only what links the generated image (the
// xbr executable, the module fuzz target) compiles this part.
#pragma once

#include "core/module_file.h"

namespace xbr {

// The whole bundled image, read and verified; a damaged one ends the process.
ProgramImage bundled_program();

// The system modules alone (the bundled image without its first module),
// as an image of their own that a program is linked in front of.
ProgramImage system_modules();

}  // namespace xbr
