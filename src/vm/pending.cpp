// Instructions whose handlers are not built yet: until they are, executing
// one stops the run exactly as an invalid instruction does.  Each handler
// leaves this list when its own file implements it.
#include "vm/handlers.h"

namespace xbr {

#define PENDING(name) \
  u16 name() { return op_invalid(); }


#undef PENDING

}  // namespace xbr
