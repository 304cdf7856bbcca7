// Raising errors: every failure the run-time does not handle itself becomes
// an ErrorDescriptor handed to the xBase error block.
//
// Outcomes: 0 go on (the default action, or a substituted value), 1 retry,
// 0xFFFF unwind (the error block left through BREAK).  Without an error
// block the run ends ("No ERRORBLOCK() for error at: " and exit code 1).
#pragma once

#include "core/types.h"
#include "core/error_descriptor.h"
#include "values/upcalls.h"  // raise_no_variable, raise_no_method_for

namespace xbr {

struct Item;
struct DynSymbol;

// Builds the error object, evaluates the error block with it; 0 after a
// normal return of the block (its value in the ReturnItem), 0xFFFF after a
// BREAK.  Never returns when there is no block or an error is raised while
// the block runs.
u16 launch(const ErrorDescriptor& d, const Item* arguments, u16 n);

// The variants, each with its fixed fields and outcome rules.  A variant
// that checks FF_QUIET answers 0xFFFF at once (status set) when it is on.
u16 raise_operands(ErrorDescriptor& d, u16 n);
u16 raise_plain(ErrorDescriptor& d);
u16 raise_generic(u16 gencode, const char* subsystem, u16 subcode, u16 flags);
u16 raise_argument(const char* subsystem, u16 subcode, u16 flags);
u16 raise_no_workarea(const char* subsystem, u16 subcode);
// "BASE" 1002 (15), retried until the name has become an alias.
u16 raise_no_alias(DynSymbol* sym);
// A VM error word of an instruction, with its operands on the stack.
u16 raise_vm_word(u16 word);

// The native installed as the function of a name that has none.
extern const struct Function kUndefinedFunction;

// The text of the operation with index i of the VM error words (1..60).
const char* vm_operation_name(u16 index);

}  // namespace xbr
