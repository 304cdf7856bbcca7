// The description of an error being raised, filled with zeros and then set
// by the raiser.
#pragma once

#include "core/types.h"

namespace xbr {

inline constexpr u16 EF_CANRETRY = 1;
inline constexpr u16 EF_CANSUBSTITUTE = 2;
inline constexpr u16 EF_CANDEFAULT = 4;

struct ErrorDescriptor {
  u16 severity;          // every raiser of the run-time uses 2
  u16 gencode;           // generic code (error_text)
  u16 oscode;            // operating-system error code
  u16 flags;             // EF_*
  u16 tries;             // times raised for the same operation
  u16 subcode;
  const char* subsystem;
  const char* description;  // null: the launcher takes the text of gencode
  const char* operation;
  const char* filename;
};

}  // namespace xbr
