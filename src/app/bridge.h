// The program side of the bridge to libraries built with this run-time
// (docs/bridge.md): the libraries the program loaded, by handle, and the
// built-in functions that load, free and call them.
//
//   LOADLIBRARY(cPath)                 -> nHandle, 0 when the load was refused
//   FREELIBRARY(nHandle)               -> .T. when the handle named a library
//   DLLSYMBOL(nHandle, cName)          -> nSymbol, 0 when unknown
//   DLLCALL(nHandle, nSymbol, ...)     -> the procedure's result
//
// Handles are numbers from 1 up, never given twice in a run, so a freed
// handle stays dead; a handle that is unknown, freed or 0 makes DLLSYMBOL
// answer 0 and DLLCALL return without a result.
#pragma once

#include "core/types.h"

namespace xbr {

void fn_loadlibrary();
void fn_freelibrary();
void fn_dllsymbol();
void fn_dllcall();

// Shutdown: frees every library still loaded.
void release_libraries();
// How many libraries are loaded now.
u32 loaded_library_count();

}  // namespace xbr
