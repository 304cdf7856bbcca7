// The IntrinsicTable: built-in functions that a macro-compiled call turns
// into one opcode instead of a call by name.
//
// Entries are in alphabetical order; an accepted abbreviation is an entry of
// its own with the same counts and opcode (DELE works, DEL does not).  An
// entry takes from min_args to max_args arguments; when `by_count` is set the
// opcode grows with the count (STR1, STR2, STR3), otherwise it is fixed.
#pragma once

#include "core/types.h"

namespace xbr {

struct IntrinsicEntry {
  const char* name;  // upper case
  u8 min_args;
  u8 max_args;       // kAnyArgs: no upper bound
  u8 opcode;         // for by_count entries, the opcode of min_args arguments
  bool by_count;
};

inline constexpr u8 kAnyArgs = 0xFF;
inline constexpr u32 kIntrinsicCount = 124;
extern const IntrinsicEntry kIntrinsicTable[kIntrinsicCount];

// Looks a plain call up by its upper-case name and argument count (empty
// arguments count).  Returns false (refused) when the name is in the table
// and the count does not fit; otherwise true with `opcode` set to the
// entry's opcode, or to 0 when the name is not in the table.
bool LookupIntrinsic(const char* name, u32 arg_count, u8& opcode);

}  // namespace xbr
