// The call protocol shared by the call instructions and native callers.
#pragma once

#include "core/symbols.h"
#include "core/types.h"

namespace xbr {

enum class CallKind : u8 { DO, FUNCTION, SEND, EVALBLOCK, EVAL };

// Builds the Frame over the T_SYMBOL, self and n arguments on top of the
// stack, runs `callee` (null: the function of the T_SYMBOL's DynSymbol, the
// undefined-function raiser when it has none), tears the Frame down and
// answers the call status.  EVAL is EvalCall's native evaluation of the block
// in the self slot; EVALBLOCK the instruction's, which keeps the result.
u16 perform_call(u16 n, CallKind kind, const Function* callee);

}  // namespace xbr
