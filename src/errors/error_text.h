// The Spanish descriptions of the generic error codes (also the texts of the
// fatal error codes), in Windows-1252.
#pragma once

#include "core/types.h"

namespace xbr {

const char* error_text(u32 code);

}  // namespace xbr
