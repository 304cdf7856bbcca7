// Raising errors and launching the error block.
#include "errors/raise.h"

#include "core/exit.h"
#include "core/symbols.h"
#include "console/error_output.h"
#include "errors/error_text.h"
#include "errors/error_object.h"
#include "core/runtime_symbols.h"
#include "values/arrays.h"
#include <cstring>
#include "errors/fatal.h"
#include "values/stack.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

// Describes each kind of failure in a descriptor, hands it through launch to the error block, and
// turns the block's answer into go on, retry or unwind. The flags in the descriptor decide which
// answers count: a substitute value, true for a retry, or false for the default. An answer the
// flags do not allow ends in recovery_failure. Some routines report the arguments of the running
// call, found from vm.base, while raise_operands reports values on top of the stack and replaces
// them.
constexpr const char* kOperationNames[61] = {
    "",          "&",       "conditional", "array dimension", "array access", "array assign",
    "==",        "=",       "<>",          "<",               "<=",           ">",
    ">=",        ".NOT.",   ".AND.",       ".OR.",            "-",            "+",
    "-",         "*",       "/",           "%",               "++",           "--",
    "^",         "ABS",     "INT",         "WORD",            "MIN",          "MAX",
    "ROUND",     "LOG",     "EXP",         "SQRT",            "VAL",          "STR",
    "TRIM",      "LTRIM",   "UPPER",       "LOWER",           "CHR",          "SPACE",
    "REPLICATE", "ASC",     "AT",          "$",               "SUBSTR",       "LEN",
    "YEAR",      "MONTH",   "DAY",         "DOW",             "CMONTH",       "CDOW",
    "DTOC",      "CTOD",    "DTOS",        "TYPE",            "TRANSFORM",    "AADD",
    "LEFT",
};

// The function of the running call, for raise_generic's operation.
const char* running_function_name() {
  DynSymbol* fn = vm.base != areas.bottom ? frame_function(vm.base) : nullptr;
  return fn ? symbol_name(fn) : "";
}

void undefined_function() {
  // The calling Frame's saved flags: an inspection by TYPE() sees a failure.
  Item* caller = frame_at_index(frame_caller(vm.base));
  if (frame_saved_flags(caller) & FF_QUIET) {
    vm.call_status = kUnwind;
    return;
  }
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 12;
  d.subcode = 1001;
  d.flags = EF_CANSUBSTITUTE;
  d.subsystem = "BASE";
  d.operation = running_function_name();
  // The Frame's two head Items come first, so the arguments start at vm.base + 2.
  u16 status = launch(d, vm.base + 2, vm.argc);
  if (status == kUnwind) vm.call_status = kUnwind;
}

}  // namespace

u16 raise_no_method_for(DynSymbol* message) {
  Item* caller = frame_at_index(frame_caller(vm.base));
  if (frame_saved_flags(caller) & FF_QUIET) {
    vm.call_status = kUnwind;
    return kUnwind;
  }
  const char* name = symbol_name(message);
  ErrorDescriptor d{};
  d.severity = 2;
  d.subsystem = "BASE";
  d.flags = EF_CANSUBSTITUTE;
  // A leading underscore marks an assignment to an instance variable: _COLOR is reported as
  // 16/1005 on COLOR, while COLOR itself gives 13/1004.
  if (name[0] == '_') {
    d.gencode = 16;
    d.subcode = 1005;
    d.operation = name + 1;
  } else {
    d.gencode = 13;
    d.subcode = 1004;
    d.operation = name;
  }
  // Starts one Item earlier than the arguments to include the receiver, hence argc + 1 values.
  u16 status = launch(d, vm.base + 1, static_cast<u16>(vm.argc + 1));
  if (status == kUnwind) vm.call_status = kUnwind;
  return vm.call_status;
}

const Function kUndefinedFunction = {undefined_function, nullptr, nullptr};

// The six-bit field of an error word can hold up to 63, but the table ends at 60.
const char* vm_operation_name(u16 index) { return index <= 60 ? kOperationNames[index] : ""; }

u16 launch(const ErrorDescriptor& given, const Item* arguments, u16 n) {
  // An error while the error block runs ends the process at once.
  if (errors.in_handler) quit(1);
  ErrorDescriptor d = given;
  // A description given by the caller wins; the table only fills a missing one.
  if (!d.description && d.gencode > 0) d.description = error_text(d.gencode);

  new_error_object();
  // The object moves to a pool Item because new_array below delivers its result in the same
  // ReturnItem.
  Item* obj = pool_alloc(&return_item());
  u8 bytes[kDescriptorBytes] = {};
  store_u16(bytes + 0, d.severity);
  store_u16(bytes + 2, d.gencode);
  store_u16(bytes + 4, d.oscode);
  store_u16(bytes + 6, d.flags);
  store_u16(bytes + 8, d.tries);
  store_u16(bytes + 10, d.subcode);
  array_put_text(*obj, 1, reinterpret_cast<const char*>(bytes), kDescriptorBytes);
  auto put = [&](u32 e, const char* text) {
    if (text) array_put_text(*obj, e, text, static_cast<u32>(std::strlen(text)));
  };
  put(4, d.description);
  put(3, d.subsystem);
  put(5, d.operation);
  put(6, d.filename);
  if (n > 0 && arguments) {
    // The arguments live on the stack: they stay reachable while the array is made.
    const u32 first = static_cast<u32>(arguments - areas.bottom);
    new_array(n);
    Item* args = pool_alloc(&return_item());
    for (u16 i = 0; i < n; ++i) array_put(*args, i + 1u, areas.bottom[first + i]);
    array_put(*obj, 2, *args);
    pool_release(args);
  }

  if (errors.block) {
    errors.in_handler = true;
    errors.raiser = frame_index(vm.base);
    Item block = *errors.block;
    Item object = *obj;
    // The order matters: the symbol, then the block as receiver, then the error object as the one
    // argument that EvalCall counts.
    push_symbol(runtime_symbols.eval);
    *push_slot() = block;
    *push_slot() = object;
    u16 status = EvalCall(1);
    pool_release(obj);
    // A BREAK comes back as a status, not as a jump, so this also runs on unwind and later errors
    // can reach the block again.
    errors.in_handler = false;
    return status;
  }
  pool_release(obj);
  write_location("\r\nNo ERRORBLOCK() for error at: ");
  quit(1);
}

namespace {

// The logical answer of a block for an error that does not substitute.
u16 logical_outcome(const ErrorDescriptor& d) {
  const Item& r = return_item();
  // The answer must be a logical. True is accepted only with EF_CANRETRY and false only with
  // EF_CANDEFAULT; anything else ends the run.
  if (r.type != T_LOGICAL) recovery_failure();
  if (r.v.u) {
    if (d.flags & EF_CANRETRY) return 1;
    recovery_failure();
  }
  if (d.flags & EF_CANDEFAULT) return 0;
  recovery_failure();
}

bool quiet_frame() { return (vm.flags & FF_QUIET) != 0; }

u16 quiet_unwind() {
  vm.call_status = kUnwind;
  return kUnwind;
}

}  // namespace

u16 raise_operands(ErrorDescriptor& d, u16 n) {
  // The n operands are the topmost Items. With substitution one value takes their place: for n = 2
  // the top drops by 1 and the new top is overwritten. Without it, or on unwind, the operands stay
  // on the stack.
  Item* first = areas.top - n + 1;
  u16 status = launch(d, first, n);
  if (status == kUnwind) return kUnwind;
  if (d.flags & EF_CANSUBSTITUTE) {
    Item r = return_item();
    if (n > 0) {
      areas.top -= n - 1;
      stack_top() = r;
    }
    set_nil(return_item());
    return 0;
  }
  return logical_outcome(d);
}

u16 raise_plain(ErrorDescriptor& d) {
  // Clears the flag in the caller's own descriptor too, so the block's answer is always judged as
  // a logical.
  d.flags &= static_cast<u16>(~EF_CANSUBSTITUTE);
  u16 status = launch(d, nullptr, 0);
  if (status == kUnwind) return kUnwind;
  return logical_outcome(d);
}

u16 raise_generic(u16 gencode, const char* subsystem, u16 subcode, u16 flags) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = gencode;
  d.subcode = subcode;
  d.subsystem = subsystem;
  // Retry is removed, so this returns only 0 or unwind. The block's value is not checked and stays
  // in the ReturnItem.
  d.flags = static_cast<u16>(flags & ~EF_CANRETRY);
  d.operation = running_function_name();
  u16 status = launch(d, vm.base + 2, vm.argc);
  if (status == kUnwind) return kUnwind;
  if (d.flags & (EF_CANSUBSTITUTE | EF_CANDEFAULT)) return 0;
  recovery_failure();
}

u16 raise_argument(const char* subsystem, u16 subcode, u16 flags) {
  return raise_generic(1, subsystem, subcode, flags);
}

u16 raise_no_workarea(const char* subsystem, u16 subcode) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 35;
  d.subcode = subcode;
  d.subsystem = subsystem;
  // With this flag alone, false is the only answer that lets the caller go on.
  d.flags = EF_CANDEFAULT;
  d.operation = running_function_name();
  u16 status = raise_plain(d);
  if (status != 0 && status != kUnwind) recovery_failure();
  return status;
}

u16 raise_no_alias(DynSymbol* sym) {
  if (quiet_frame()) return quiet_unwind();
  for (u16 tries = 1;; ++tries) {
    ErrorDescriptor d{};
    d.severity = 2;
    d.gencode = 15;
    d.subcode = 1002;
    d.subsystem = "BASE";
    d.flags = EF_CANRETRY;
    d.tries = tries;
    d.operation = symbol_name(sym);
    u16 status = raise_plain(d);
    if (status == kUnwind) return kUnwind;
    // A retry alone is not enough: the block is called again, with a higher tries count, until the
    // symbol has a workarea.
    if (sym->area != 0) return 0;
  }
}

// Raises once and leaves the loop to the caller, who passes the tries count. As only retry is
// allowed, the result is 1 or unwind.
u16 raise_no_variable(DynSymbol* sym, u16 tries) {
  if (quiet_frame()) return quiet_unwind();
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 14;
  d.subcode = 1003;
  d.subsystem = "BASE";
  d.flags = EF_CANRETRY;
  d.tries = tries;
  d.operation = symbol_name(sym);
  return raise_plain(d);
}

u16 raise_vm_word(u16 w) {
  ErrorDescriptor d{};
  d.severity = 2;
  // The fields overlap: the subcode is the low 11 bits plus 1000, which hold the operation (bits 0
  // to 5) and the gencode (bits 6 to 10). For 0x9051 the operation is 17, "+", the gencode 1, the
  // subcode 1081, the operand count 2, and substitution is allowed.
  d.gencode = (w >> 6) & 0x1F;
  d.subcode = static_cast<u16>((w & 0x7FF) + 1000);
  d.subsystem = "BASE";
  d.operation = vm_operation_name(w & 0x3F);
  if (w & 0x8000) d.flags |= EF_CANSUBSTITUTE;
  if (w & 0x4000) d.flags |= EF_CANRETRY;
  return raise_operands(d, static_cast<u16>((w >> 11) & 7));
}

}  // namespace xbr
