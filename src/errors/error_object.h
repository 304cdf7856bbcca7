// The ErrorObject handed to the error block, its class "ERROR", the error
// block itself and the network-error flag.
//
// An ErrorObject is an array of 7 elements of class "ERROR":
//   1 the descriptor's numeric fields as a 28-byte string (severity, gencode,
//     oscode, flags, tries, subcode as u16 at offsets 0..10, then zeros where
//     the 32-bit layout kept its text pointers: the texts are elements 3..6)
//   2 ARGS   3 SUBSYSTEM   4 DESCRIPTION   5 OPERATION   6 FILENAME   7 CARGO
#pragma once

#include "core/types.h"
#include "core/error_descriptor.h"
#include "values/item.h"

namespace xbr {

inline constexpr u32 kDescriptorBytes = 28;

struct ErrorState {
  Item* block;       // pool Item holding the error block, null when none
  u16 error_class;   // handle of "ERROR", 0 until first needed
  bool in_handler;   // set while the error block runs
  u16 net_error;     // NETERR()
  u32 raiser;        // frame index of the call that raised the error being handled
};
extern ErrorState errors;

// A new ErrorObject in the ReturnItem.
void new_error_object();
void release_errors();

void fn_errorblock();
// __ERRCALLER(): how many levels above its caller the call that raised the
// error being handled lies, counted as PROCNAME counts (2 outside an error).
// The default handler starts its chain of callers there, so that handlers
// chained in front of it (the lock-error handler) do not show in the report.
void fn_errcaller();
void fn_neterr();

}  // namespace xbr
