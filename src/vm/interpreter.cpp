// The interpreter loop and the processing of VM error words.
//
// RunPcode is entered once per running procedure, codeblock or piece of
// macro-compiled code; nesting of xBase calls is nesting of RunPcode.  Each
// entry saves the registers it changes and restores them on every exit.
// An instruction handler returns a VM error word: 0 on success; otherwise
//   bit 15 substitution allowed, bit 14 retry allowed, bits 13-11 the number
//   of operands (counted down from the top) that become the error's
//   arguments, bits 10-6 the generic code, bits 10-0 the subcode minus 1000,
//   bits 5-0 the index of the operation name;
// 0xFFFF is no error but the request to unwind (BREAK).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "errors/raise.h"
#include "console/error_output.h"
#include "core/exit.h"
#include "core/idle.h"
#include "core/settings.h"
#include "rdd/database.h"
#include "rdd/method_table.h"
#include "values/heap.h"
#include "values/memvars.h"
#include "values/memvars_ops.h"
#include "vm/budget.h"
#include "vm/calls.h"
#include "vm/codeblock.h"
#include "vm/forms.h"
#include "vm/operators.h"
#include "vm/handlers.h"
#include "core/opcodes.h"
#include "vm/sequence.h"
#include "vm/vm.h"

namespace xbr {

static_assert(EVENT_IDLE == kPollEvent, "POLL asks the idle table about the idle event");

OpHandler dispatch[256] = {
#define OP(code, name, a, b, stack, handler) handler,
#define BAD(code) op_invalid,
#include "core/opcodes.def"
#undef BAD
#undef OP
};

void install_opcode(u8 code, OpHandler handler) { dispatch[code] = handler; }

namespace {

// Turns a failed instruction's word into a raised error and its outcome.
// `at` is the instruction's opcode byte.  Answers 0 to go on, kUnwind to
// leave this interpreter entry.
u16 process_error_word(u16 w, const u8* at) {
  if (vm.flags & FF_QUIET) return kUnwind;
  if (w != kUnwind) {
    u16 outcome = raise_vm_word(w);
    if (outcome == 1) {  // retry: run the instruction again
      vm.ip = at;
      return 0;
    }
    if (outcome == 0) {  // substituted or defaulted: the instruction counts as done
      const u8* next = at + instruction_size(at, 0xFFFFFFFFu);
      if (vm.ip < next) vm.ip = next;
      return 0;
    }
  }
  vm.call_status = kUnwind;
  const u8* recover = sequence_recover(vm.depth);
  if (recover) {
    vm.ip = recover;
    vm.call_status = 0;
    return 0;
  }
  return kUnwind;
}

// A native stack too deep to enter the interpreter again is the same fatal
// stop as an exhausted EvalStack: nesting is bounded by both.
// No limit (null) is below every address.
void check_native_stack() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < reinterpret_cast<std::uintptr_t>(vm.native_stack_limit)) stack_overflow();
}

// An Item as its two machine words: the head (type, aux, width, decimals,
// from the low half up) and the payload.  The loop moves Items a word at a
// time and writes whole words, so that a read finds the word a recent write
// stored whole instead of stitching it together from narrower stores.
struct Cell {
  u64 head;
  u64 body;
};
inline Cell load_cell(const Item* it) {
  Cell c;
  std::memcpy(&c.head, it, 8);
  std::memcpy(&c.body, &it->v, 8);
  return c;
}
inline void store_cell(Item* it, Cell c) {
  std::memcpy(it, &c.head, 8);
  std::memcpy(&it->v, &c.body, 8);
}
constexpr u64 make_head(u16 type, u16 width, u16 decimals) {
  return type | u64(width) << 32 | u64(decimals) << 48;
}
inline u16 type_of(Cell c) { return static_cast<u16>(c.head); }
inline u16 decimals_of(Cell c) { return static_cast<u16>(c.head >> 48); }
inline i32 long_of(Cell c) { return static_cast<i32>(static_cast<u32>(c.body)); }
inline double double_of(Cell c) {
  double d;
  std::memcpy(&d, &c.body, 8);
  return d;
}
inline u64 double_body(double d) {
  u64 w;
  std::memcpy(&w, &d, 8);
  return w;
}
// An integer as the loop pushes it (PUSHWORD, PUSHINT, ZERO, ONE): width 10.
inline Cell long_cell(i32 v) { return {make_head(T_LONG, 10, 0), static_cast<u32>(v)}; }
inline Cell logical_cell(bool yes) { return {T_LOGICAL, yes ? 1u : 0u}; }

// The element an ARRAYAT in place takes: the array (any type from T_ARRAY
// up) and an integer index inside it; null for every other case.
inline const Item* element_at(Cell array, Cell index) {
  if (type_of(array) < T_ARRAY || type_of(index) != T_LONG) return nullptr;
  const HeapObject* o = reinterpret_cast<const HeapObject*>(static_cast<std::uintptr_t>(array.body));
  const i32 i = long_of(index);
  if (i <= 0 || static_cast<u32>(i) > o->length) return nullptr;
  return &o->body.elements[i - 1];
}

// The pair of operand types as one word, for the number fast paths.
constexpr u32 type_pair(u16 l, u16 r) { return u32(l) << 16 | r; }
constexpr u32 kLongLong = type_pair(T_LONG, T_LONG);
constexpr u32 kLongDouble = type_pair(T_LONG, T_DOUBLE);
constexpr u32 kDoubleLong = type_pair(T_DOUBLE, T_LONG);
constexpr u32 kDoubleDouble = type_pair(T_DOUBLE, T_DOUBLE);

inline u16 capped(u32 decimals) { return decimals > kMaxDecimals ? kMaxDecimals : static_cast<u16>(decimals); }
inline Cell double_cell(double d, u32 decimals) { return {make_head(T_DOUBLE, 0, capped(decimals)), double_body(d)}; }

// PLUS or MINUS of two numbers, as the handlers compute it: two integers
// stay an integer (its width kept) while the exact result lies strictly
// inside the 32-bit range; otherwise both are taken as doubles, an integer
// bringing 0 decimals, and the result has width 0 and the larger decimals,
// at most 9.  False for anything else (the handler's case).
template <bool minus>
inline bool number_sum(Cell l, Cell r, Cell& out) {
  switch (type_pair(type_of(l), type_of(r))) {
    case kLongLong: {
      const i64 v = minus ? i64(long_of(l)) - long_of(r) : i64(long_of(l)) + long_of(r);
      if (v <= INT32_MIN || v >= INT32_MAX) return false;  // leaves the integers
      out = {l.head, static_cast<u32>(static_cast<i32>(v))};
      return true;
    }
    case kLongDouble: {
      const double a = long_of(l), b = double_of(r);
      out = double_cell(minus ? a - b : a + b, decimals_of(r));
      return true;
    }
    case kDoubleLong: {
      const double a = double_of(l), b = long_of(r);
      out = double_cell(minus ? a - b : a + b, decimals_of(l));
      return true;
    }
    case kDoubleDouble: {
      const double a = double_of(l), b = double_of(r);
      const u16 dl = decimals_of(l), dr = decimals_of(r);
      out = double_cell(minus ? a - b : a + b, dl > dr ? dl : dr);
      return true;
    }
    default:
      return false;
  }
}

// MULT of two numbers: a double of width 0 whose decimals are the sum of
// the operands' (an integer brings 0), at most 9.
inline bool number_product(Cell l, Cell r, Cell& out) {
  switch (type_pair(type_of(l), type_of(r))) {
    case kLongLong: out = double_cell(double(long_of(l)) * long_of(r), 0); return true;
    case kLongDouble: out = double_cell(long_of(l) * double_of(r), decimals_of(r)); return true;
    case kDoubleLong: out = double_cell(double_of(l) * long_of(r), decimals_of(l)); return true;
    case kDoubleDouble:
      out = double_cell(double_of(l) * double_of(r), u32(decimals_of(l)) + decimals_of(r));
      return true;
    default: return false;
  }
}

// A comparison (EQ, NE, LT, LE, GT, GE) of two numbers: integers as
// integers, a mixed pair as doubles.  False for anything else.
template <typename T, u8 op>
inline bool related(T a, T b) {
  if constexpr (op == OP_LT) return a < b;
  if constexpr (op == OP_LE) return a <= b;
  if constexpr (op == OP_GT) return a > b;
  if constexpr (op == OP_GE) return a >= b;
  if constexpr (op == OP_EQ) return a == b;
  return a != b;
}
template <u8 op>
inline bool number_compare(Cell l, Cell r, bool& yes) {
  switch (type_pair(type_of(l), type_of(r))) {
    case kLongLong: yes = related<i32, op>(long_of(l), long_of(r)); return true;
    case kLongDouble: yes = related<double, op>(long_of(l), double_of(r)); return true;
    case kDoubleLong: yes = related<double, op>(double_of(l), long_of(r)); return true;
    case kDoubleDouble: yes = related<double, op>(double_of(l), double_of(r)); return true;
    default: return false;
  }
}

// MOD of two integers, the divisor not zero, as the handler computes it:
// the remainder of truncated division, a double of width 0 with the SET
// DECIMALS decimals (a zero remainder keeps the dividend's sign).  False
// for anything else.
inline bool number_remainder(Cell l, Cell r, Cell& out) {
  if (type_pair(type_of(l), type_of(r)) != kLongLong || long_of(r) == 0) return false;
  const i64 rem = i64(long_of(l)) % i64(long_of(r));
  const double v = rem != 0 ? double(rem) : (long_of(l) < 0 ? -0.0 : 0.0);
  out = {make_head(T_DOUBLE, 0, static_cast<u16>(settings.number[SET_DECIMALS])), double_body(v)};
  return true;
}

// INC and DEC of a number: an integer short of the end of its range, or a
// double (width and decimals kept).  False for anything else.
inline bool number_step(Cell c, int delta, Cell& out) {
  if (type_of(c) == T_LONG) {
    const i32 v = long_of(c);
    if (v == (delta > 0 ? INT32_MAX : INT32_MIN)) return false;
    out = {c.head, static_cast<u32>(v + delta)};
    return true;
  }
  if (type_of(c) != T_DOUBLE) return false;
  out = {c.head, double_body(double_of(c) + delta)};
  return true;
}

// The offset of the jump instruction at ip; going back spends a step of
// the budget (fuzz builds), so that every loop does.
inline i16 jump_offset(const u8* ip) {
  const i16 offset = load_i16(ip + 1);
  if (offset < 0) spend_step();
  return offset;
}

// The loop itself, with a room check at every push it does in place
// (kChecked) or without: the second is entered only for code whose every
// push fits in the room left (run_body).  kForms: the code is the installed
// program's, dispatched through its table of fused forms (vm/forms.h).
template <bool kChecked, bool kForms = false>
u16 run_loop(const u8* code, const ModuleSymbol* module);

// Code of a known greatest height h above the stack top runs without the
// checks when top + h stays within the limit; unknown heights (0 or
// kNoHeight) and code too high for the room left take the checked loop, so
// that an overflow stops at the very push that meets the limit.
inline u16 run_body(const u8* code, const ModuleSymbol* module, u32 height) {
  const std::ptrdiff_t room = areas.limit - areas.top;  // negative: the checked loop's entry stops
  if (room >= 0 && height - 1 < static_cast<u64>(room))
    return has_forms(code) ? run_loop<false, true>(code, module) : run_loop<false>(code, module);
  return run_loop<true>(code, module);
}

// DO or FUNCTION of a function: perform_call's work for the cases the loop
// meets most, a p-code function or a built-in one, without its branches for
// sends and blocks.  frame is the T_SYMBOL below self and the n arguments.
template <bool kNative>
inline u16 direct_call(Item* frame, u16 n, const Function* fn, bool keep_result) {
  set_nil(return_item());
  Item* caller = vm.base;
  save_call_registers(caller);
  Item* const saved_statics = vm.statics;
  const u32 saved_outer = vm.outer;
  set_call_registers(n, 0, 0, 0);  // no locals until the callee's FRAME
  set_frame_caller(frame, frame_index(caller));
  vm.reported[frame_index(frame)] = frame[0].v.sym;
  vm.base = frame;
  vm.calling_module = vm.module;
  u16 status;
  if constexpr (kNative) {
    fn->native();
    status = vm.call_status;
  } else {
    status = run_body(fn->code, fn->module, fn->height);
  }

  areas.top = frame;
  if (frame[0].type >= T_ARRAY) copy_detached_locals(frame);
  if (vm.flags & FF_PRIVATES) release_privates();
  vm.base = caller;  // the caller's Frame stays where it was
  restore_call_registers(vm.base);
  vm.statics = saved_statics;
  vm.outer = saved_outer;
  if (!keep_result) {
    areas.top = frame - 1;
  } else if (status != kUnwind) {
    store_cell(frame, load_cell(&return_item()));
    set_nil(return_item());
  }
  return status;
}

// EVALBLOCK of a block whose body is used in place: perform_call's and
// evaluate_block's work for that one case.  frame is the T_SYMBOL below the
// block and the n arguments.  Inside the loop, measured: 2% fewer
// instructions per block evaluated.
[[gnu::always_inline]] inline u16 block_call(Item* frame, u16 n, BlockRecord* b) {
  set_nil(return_item());
  Item* caller = vm.base;
  save_call_registers(caller);
  Item* const saved_statics = vm.statics;
  const u32 saved_outer = vm.outer;
  set_call_registers(n, b->local_count, 0, 0);
  set_frame_caller(frame, frame_index(caller));
  vm.base = frame;
  enter_block_in_place(b);
  const u16 status = run_body(b->body, b->module, b->height);
  if (status == 0) {
    store_cell(&return_item(), load_cell(&stack_top()));
    pop();
  }

  areas.top = frame;
  if (vm.flags & FF_PRIVATES) release_privates();
  vm.base = caller;  // the caller's Frame stays where it was
  restore_call_registers(vm.base);
  vm.statics = saved_statics;
  vm.outer = saved_outer;
  if (status != kUnwind) {
    store_cell(frame, load_cell(&return_item()));
    set_nil(return_item());
  }
  return status;
}

}  // namespace

// The code an opcode jumps to in RunPcode: its own label for an instruction
// the loop does in place, the generic handler call for every other one.
#define XBR_INPLACE(c, name) (c) == OP_##name ? &&L_##name:
#define XBR_LABEL_OF(c)                                                                                     \
  (XBR_INPLACE(c, PUSHLOCAL) XBR_INPLACE(c, POPLOCAL) XBR_INPLACE(c, PUSHWORD) XBR_INPLACE(c, PUSHINT)     \
   XBR_INPLACE(c, ZERO) XBR_INPLACE(c, ONE) XBR_INPLACE(c, PUSHDOUBLE) XBR_INPLACE(c, PUSHNIL)             \
   XBR_INPLACE(c, TRUE) XBR_INPLACE(c, FALSE) XBR_INPLACE(c, PUSHSYMNIL) XBR_INPLACE(c, POP)               \
   XBR_INPLACE(c, RETVALUE) XBR_INPLACE(c, LINE) XBR_INPLACE(c, JUMP) XBR_INPLACE(c, JUMPFALSE)            \
   XBR_INPLACE(c, JUMPTRUE) XBR_INPLACE(c, PLUS) XBR_INPLACE(c, MINUS) XBR_INPLACE(c, INC)                 \
   XBR_INPLACE(c, DEC) XBR_INPLACE(c, LT) XBR_INPLACE(c, LE) XBR_INPLACE(c, GT) XBR_INPLACE(c, GE)         \
   XBR_INPLACE(c, MULT) XBR_INPLACE(c, MOD) XBR_INPLACE(c, EQ) XBR_INPLACE(c, NE) XBR_INPLACE(c, PUSHSYM) \
   XBR_INPLACE(c, ARRAYAT) XBR_INPLACE(c, FRAME) XBR_INPLACE(c, POLL) XBR_INPLACE(c, FUNCTION)             \
   XBR_INPLACE(c, DO) XBR_INPLACE(c, ENDPROC) XBR_INPLACE(c, ENDBLOCK) XBR_INPLACE(c, PUSHOUTER)          \
   XBR_INPLACE(c, POPOUTER) XBR_INPLACE(c, PUSHMEMVAR) XBR_INPLACE(c, POPMEMVAR) XBR_INPLACE(c, DUP)       \
   XBR_INPLACE(c, PUSHSTR) XBR_INPLACE(c, EVALBLOCK) XBR_INPLACE(c, PUSHFIELD) XBR_INPLACE(c, POPFIELD)       \
   XBR_INPLACE(c, EOF) &&generic)
// Where a push goes on when the instruction after it is opcode c.
#define XBR_WITH(c, name) (c) == OP_##name ? &&with_##name:
#define XBR_OPERAND_LABEL_OF(c)                                                                      \
  (XBR_WITH(c, PLUS) XBR_WITH(c, MINUS) XBR_WITH(c, MULT) XBR_WITH(c, INC) XBR_WITH(c, DEC)          \
   XBR_WITH(c, EQ) XBR_WITH(c, NE) XBR_WITH(c, LT) XBR_WITH(c, LE) XBR_WITH(c, GT) XBR_WITH(c, GE)   \
   XBR_WITH(c, PUSHLOCAL) XBR_WITH(c, PUSHWORD) XBR_WITH(c, PUSHINT) XBR_WITH(c, ZERO) XBR_WITH(c, ONE)  \
   XBR_WITH(c, PUSHDOUBLE) XBR_WITH(c, RETVALUE) XBR_WITH(c, ARRAYAT) &&push_value)
// Where two pushes go on when the instruction after them is opcode c.
#define XBR_PAIR(c, name) (c) == OP_##name ? &&pair_##name:
#define XBR_PAIR_LABEL_OF(c)                                                                          \
  (XBR_PAIR(c, PLUS) XBR_PAIR(c, MINUS) XBR_PAIR(c, MULT) XBR_PAIR(c, EQ) XBR_PAIR(c, NE)             \
   XBR_PAIR(c, LT) XBR_PAIR(c, LE) XBR_PAIR(c, GT) XBR_PAIR(c, GE) XBR_PAIR(c, ARRAYAT) &&push_both)

namespace {

template <bool kChecked, bool kForms>
u16 run_loop(const u8* code, const ModuleSymbol* module) {
  const u8* saved_ip = vm.ip;
  const ModuleSymbol* saved_module = vm.module;
  vm.ip = code;
  vm.module = module;
  ++vm.depth;
  spend_step();
  // Unchecked code was let in with room for all of it (run_body), and the
  // pool stops the program itself when it runs out.
  if constexpr (kChecked) check_areas();
  check_native_stack();
  vm.run = true;
  u16 result = 0;

  // Threaded dispatch: every instruction ends by jumping to the code of the
  // next one.  The commonest instructions on their commonest operands are
  // done in place; every other case goes through the handler of the
  // instruction table (`generic`).  The instruction pointer, the stack top
  // and the frame base live in registers here; handlers see them in vm.ip,
  // areas.top and vm.base, which are written before and read after every
  // handler call.
  static void* const labels[256] = {
#define OP(code, name, a, b, stack, handler) XBR_LABEL_OF(code),
#define BAD(code) &&generic,
#include "core/opcodes.def"
#undef BAD
#undef OP
  };
  // A push of a local or a number constant looks at the instruction after
  // it: an operator that takes the pushed value as its (right or only)
  // operand is done on it where it is, without storing it first.
  static void* const operand_labels[256] = {
#define OP(code, name, a, b, stack, handler) XBR_OPERAND_LABEL_OF(code),
#define BAD(code) &&push_value,
#include "core/opcodes.def"
#undef BAD
#undef OP
  };
  // Two pushes in a row, of locals or number constants, then an operator
  // that takes both: the operator is done on the two values where they are.
  static void* const pair_labels[256] = {
#define OP(code, name, a, b, stack, handler) XBR_PAIR_LABEL_OF(code),
#define BAD(code) &&push_both,
#include "core/opcodes.def"
#undef BAD
#undef OP
  };
  // The code of every opcode, then of every fused form, in form order.
  static void* const form_labels[kFormBase + kFormCount] = {
#define OP(code, name, a, b, stack, handler) XBR_LABEL_OF(code),
#define BAD(code) &&generic,
#include "core/opcodes.def"
#undef BAD
#undef OP
      &&F_PLUS_LL, &&F_PLUS_LL_INTO, &&F_PLUS_LK, &&F_PLUS_LK_INTO,
      &&F_MINUS_LL, &&F_MINUS_LL_INTO, &&F_MINUS_LK, &&F_MINUS_LK_INTO,
      &&F_MULT_LL, &&F_MULT_LL_INTO, &&F_MULT_LK, &&F_MULT_LK_INTO,
      &&F_EQ_LL, &&F_EQ_LK, &&F_NE_LL, &&F_NE_LK, &&F_LT_LL, &&F_LT_LK,
      &&F_LE_LL, &&F_LE_LK, &&F_GT_LL, &&F_GT_LK, &&F_GE_LL, &&F_GE_LK,
      &&F_INC, &&F_DEC, &&F_PAIR, &&F_SYMBOL, &&F_SYMBOL_NIL,
  };
  static_assert(FORM_ARITH == 0 && FORM_COMPARE == 12 && FORM_STEP == 24 && FORM_PAIR == 26 && FORM_SYMBOL == 27 &&
                FORM_SYMBOL_NIL == 28 && kFormCount == 29);
  // The table entry of the byte at p: the image's entries, indexed by the
  // address itself.
  const std::uintptr_t entry_base = kForms ? forms.entry_base : 0;
#define ENTRY(p) (*reinterpret_cast<const u16*>(entry_base + reinterpret_cast<std::uintptr_t>(p) * 2))
#define NEXT                                \
  do {                                      \
    if constexpr (kForms)                   \
      goto* form_labels[ENTRY(ip)];         \
    else                                    \
      goto* labels[*ip];                    \
  } while (0)
  // The room check of push_slot, on the register copy of the top.
#define ROOM()                                    \
  if (kChecked && top >= areas.limit) {           \
    areas.top = top;                              \
    stack_overflow();                             \
  }
  // A number result for the Item at top, from the instruction ending at nx:
  // when a POPLOCAL follows, the result goes straight into the local.
#define DELIVER(res, nx)                            \
  do {                                              \
    const u8* n_ = (nx);                            \
    if (*n_ == OP_POPLOCAL) {                       \
      Item* s_ = &local_at(base, load_u16(n_ + 1)); \
      if (!(s_->type & MASK_REF)) {                 \
        store_cell(s_, res);                        \
        --top;                                      \
        ip = n_ + 3;                                \
        NEXT;                                       \
      }                                             \
    }                                               \
    store_cell(top, res);                           \
    ip = n_;                                        \
    NEXT;                                           \
  } while (0)
  // A jump taken to a loop's head: its POLL is done at once when no idle
  // handler would run (otherwise the POLL instruction runs as ever).
#define LOOP_HEAD() \
  if (*ip == OP_POLL && idle_poll_quiet()) ip += 1
  // The conditional jump at j taken or not on the logical value yes.
#define JUMP_ON(yes, j)                         \
  do {                                          \
    const u8* j_ = (j);                         \
    if ((yes) == (*j_ == OP_JUMPTRUE)) {        \
      ip = j_ + 3 + jump_offset(j_);            \
      LOOP_HEAD();                              \
    } else {                                    \
      ip = j_ + 3;                              \
    }                                           \
    NEXT;                                       \
  } while (0)
  // A comparison's result for the Item at top, from the instruction ending
  // at nx: when a conditional jump follows, it is taken on the result at once.
#define DECIDE(yes, nx)                                                       \
  do {                                                                        \
    const u8* n_ = (nx);                                                      \
    if (*n_ == OP_JUMPTRUE || *n_ == OP_JUMPFALSE) {                          \
      --top;                                                                  \
      JUMP_ON(yes, n_);                                                       \
    }                                                                         \
    store_cell(top, logical_cell(yes));                                       \
    ip = n_;                                                                  \
    NEXT;                                                                     \
  } while (0)
  // The value v is about to be pushed by an instruction that ends at nx.
#define PUSH_VALUE(value, size) \
  do {                          \
    v = (value);                \
    ROOM();                     \
    nx = ip + (size);           \
    goto* operand_labels[*nx];  \
  } while (0)

  const u8* ip = vm.ip;
  Item* top = areas.top;
  Item* base = vm.base;
  const u8* nx = ip;  // the instruction after a push
  Cell v;             // the value a push is about to store
  Cell w2;            // the second of two pushes
  u16 w = 0;          // a handler's VM error word
  NEXT;

L_PUSHLOCAL:
  v = load_cell(&local_at(base, load_u16(ip + 1)));
  if (type_of(v) & MASK_REF) goto generic;
  ROOM();
  nx = ip + 3;
  goto* operand_labels[*nx];
L_PUSHWORD:
  PUSH_VALUE(long_cell(load_u16(ip + 1)), 3);
L_PUSHINT:
  PUSH_VALUE(long_cell(load_i16(ip + 1)), 3);
L_ZERO:
  PUSH_VALUE(long_cell(0), 1);
L_ONE:
  PUSH_VALUE(long_cell(1), 1);
L_PUSHDOUBLE: {
  Cell d{make_head(T_DOUBLE, ip[1], ip[2]), 0};
  std::memcpy(&d.body, ip + 3, 8);
  PUSH_VALUE(d, 11);
}

  // The pushed value v and a second push at nx: the second value w2, and
  // the operator after it, where ip and nx then point.  Without room for
  // both on the stack the pushes are done one by one, the second one
  // meeting the full stack.
#define SECOND_PUSH(value, size)              \
  do {                                        \
    w2 = (value);                             \
    if (kChecked && top + 1 >= areas.limit) goto push_value; \
    ip = nx;                                  \
    nx = ip + (size);                         \
    goto* pair_labels[*nx];                   \
  } while (0)
with_PUSHLOCAL:
  w2 = load_cell(&local_at(base, load_u16(nx + 1)));
  if (type_of(w2) & MASK_REF) goto push_value;
  SECOND_PUSH(w2, 3);
with_PUSHWORD:
  SECOND_PUSH(long_cell(load_u16(nx + 1)), 3);
with_PUSHINT:
  SECOND_PUSH(long_cell(load_i16(nx + 1)), 3);
with_ZERO:
  SECOND_PUSH(long_cell(0), 1);
with_ONE:
  SECOND_PUSH(long_cell(1), 1);
with_PUSHDOUBLE: {
  Cell d{make_head(T_DOUBLE, nx[1], nx[2]), 0};
  std::memcpy(&d.body, nx + 3, 8);
  SECOND_PUSH(d, 11);
}
#undef SECOND_PUSH
  // v and w2 with the operator at nx (ip at the second push); the result
  // is pushed.  Otherwise both are pushed and the operator runs.
pair_PLUS: {
  Cell res;
  if (!number_sum<false>(v, w2, res)) goto push_both;
  ++top;
  DELIVER(res, nx + 1);
}
pair_MINUS: {
  Cell res;
  if (!number_sum<true>(v, w2, res)) goto push_both;
  ++top;
  DELIVER(res, nx + 1);
}
pair_MULT: {
  Cell res;
  if (!number_product(v, w2, res)) goto push_both;
  ++top;
  DELIVER(res, nx + 1);
}
#define PAIR_COMPARISON(name)                                          \
  pair_##name : {                                                      \
    bool yes;                                                          \
    if (!number_compare<OP_##name>(v, w2, yes)) goto push_both;       \
    ++top;                                                             \
    DECIDE(yes, nx + 1);                                               \
  }
  PAIR_COMPARISON(EQ)
  PAIR_COMPARISON(NE)
  PAIR_COMPARISON(LT)
  PAIR_COMPARISON(LE)
  PAIR_COMPARISON(GT)
  PAIR_COMPARISON(GE)
#undef PAIR_COMPARISON

pair_ARRAYAT: {
  // The element is the value the ARRAYAT pushes: what follows it may take
  // it as its operand.
  const Item* e = element_at(v, w2);
  if (!e) goto push_both;
  v = load_cell(e);
  ip = nx;
  nx = ip + 1;
  goto* operand_labels[*nx];
}

push_both:
  // Both values as their pushes leave them; what follows them runs next.
  ++top;
  store_cell(top, v);
  ++top;
  store_cell(top, w2);
  ip = nx;
  NEXT;

  // The pushed value v with the operator at nx.
push_value:
  ++top;
  store_cell(top, v);
  ip = nx;
  NEXT;
with_PLUS: {
  Cell res;
  if (!number_sum<false>(load_cell(top), v, res)) goto push_value;
  DELIVER(res, nx + 1);
}
with_MINUS: {
  Cell res;
  if (!number_sum<true>(load_cell(top), v, res)) goto push_value;
  DELIVER(res, nx + 1);
}
with_MULT: {
  Cell res;
  if (!number_product(load_cell(top), v, res)) goto push_value;
  DELIVER(res, nx + 1);
}
with_INC: {
  Cell res;
  if (!number_step(v, 1, res)) goto push_value;
  ++top;
  DELIVER(res, nx + 1);
}
with_DEC: {
  Cell res;
  if (!number_step(v, -1, res)) goto push_value;
  ++top;
  DELIVER(res, nx + 1);
}
with_ARRAYAT: {
  const Item* e = element_at(load_cell(top), v);
  if (!e) goto push_value;
  store_cell(top, load_cell(e));
  ip = nx + 1;
  NEXT;
}
with_RETVALUE: {
  // The value goes straight into the ReturnItem, as RETVALUE would move it.
  Item* r = &return_item();
  if (r->type & MASK_REF) goto push_value;
  v.head &= ~u64(MEMO_FLAG);
  store_cell(r, v);
  ip = nx + 1;
  NEXT;
}
#define WITH_COMPARISON(name)                                                 \
  with_##name : {                                                             \
    bool yes;                                                                 \
    if (!number_compare<OP_##name>(load_cell(top), v, yes)) goto push_value;  \
    DECIDE(yes, nx + 1);                                                      \
  }
  WITH_COMPARISON(EQ)
  WITH_COMPARISON(NE)
  WITH_COMPARISON(LT)
  WITH_COMPARISON(LE)
  WITH_COMPARISON(GT)
  WITH_COMPARISON(GE)
#undef WITH_COMPARISON

L_PUSHOUTER: {
  // An outer local: in the defining Frame while it runs, else in the
  // detached-locals array.
  const u16 i = load_u16(ip + 1);
  const Item* slot;
  if (vm.outer != kNoOuter) {
    Item* frame = frame_at_index(vm.outer);
    slot = &local_at(frame, i);
    if (i == 0 || frame >= base || slot >= base) goto generic;
  } else {
    const HeapObject* a = base[0].type >= T_ARRAY ? base[0].v.obj : nullptr;
    if (!a || i == 0 || i > a->length) goto generic;
    slot = &a->body.elements[i - 1];
  }
  v = load_cell(slot);
  if (type_of(v) & MASK_REF) goto generic;
  ROOM();
  nx = ip + 3;
  goto* operand_labels[*nx];
}
L_PUSHMEMVAR: {
  const DynSymbol* sym = module_symbol(vm.module, load_u16(ip + 1));
  if (sym->memvar == 0) goto generic;
  v = load_cell(&memvar_item(sym->memvar));
  if (type_of(v) & MASK_REF) goto generic;
  ROOM();
  nx = ip + 3;
  goto* operand_labels[*nx];
}
L_POPOUTER: {
  const u16 i = load_u16(ip + 1);
  Item* slot;
  if (vm.outer != kNoOuter) {
    Item* frame = frame_at_index(vm.outer);
    slot = &local_at(frame, i);
    if (i == 0 || frame >= base || slot >= base || (slot->type & MASK_REF)) goto generic;
  } else {
    HeapObject* a = base[0].type >= T_ARRAY ? base[0].v.obj : nullptr;
    if (!a || i == 0 || i > a->length) goto generic;
    slot = &a->body.elements[i - 1];
  }
  v = load_cell(top);
  v.head &= ~u64(MEMO_FLAG);
  --top;
  store_cell(slot, v);
  ip += 3;
  NEXT;
}
L_POPMEMVAR: {
  // As pop_into: a memo becomes a string and, with SET FIXED on, a double
  // takes the decimals setting; those cases are the handler's.
  const DynSymbol* sym = module_symbol(vm.module, load_u16(ip + 1));
  if (sym->memvar == 0) goto generic;
  Item* slot = &memvar_item(sym->memvar);
  v = load_cell(top);
  const u16 t = type_of(v);
  if ((slot->type & MASK_REF) || t == T_MEMO || (t == T_DOUBLE && settings.logical[SET_FIXED])) goto generic;
  --top;
  store_cell(slot, v);
  ip += 3;
  NEXT;
}
L_DUP:
  v = load_cell(top);
  if (type_of(v) & MASK_REF) goto generic;
  ROOM();
  ++top;
  store_cell(top, v);
  ip += 1;
  NEXT;
L_PUSHSTR: {
  // Permanent p-code: the Item points at the text inside the instruction.
  if (vm.flags & FF_MACRO) goto generic;
  const u8 n = ip[1];
  ROOM();
  ++top;
  store_cell(top, Cell{make_head(T_STRING, n, 0) | u64(STR_LITERAL) << 16, reinterpret_cast<std::uintptr_t>(ip + 2)});
  ip += n + 3;
  NEXT;
}
L_POPLOCAL: {
  Item* slot = &local_at(base, load_u16(ip + 1));
  if (slot->type & MASK_REF) goto generic;
  v = load_cell(top);
  v.head &= ~u64(MEMO_FLAG);
  --top;
  store_cell(slot, v);
  ip += 3;
  NEXT;
}
L_PUSHNIL:
  ROOM();
  ++top;
  store_cell(top, Cell{0, 0});
  ip += 1;
  NEXT;
L_TRUE:
L_FALSE:
  ROOM();
  ++top;
  store_cell(top, logical_cell(*ip == OP_TRUE));
  ip += 1;
  NEXT;
L_PUSHSYM:
L_PUSHSYMNIL: {
  DynSymbol* sym = module_symbol(vm.module, load_u16(ip + 1));
  ROOM();
  ++top;
  store_cell(top, Cell{T_SYMBOL, reinterpret_cast<std::uintptr_t>(sym)});
  if (*ip == OP_PUSHSYMNIL) {
    ROOM();
    ++top;
    store_cell(top, Cell{0, 0});
  }
  ip += 3;
  NEXT;
}
L_POP:
  --top;
  ip += 1;
  NEXT;
L_RETVALUE: {
  Item* r = &return_item();
  if (r->type & MASK_REF) goto generic;
  v = load_cell(top);
  v.head &= ~u64(MEMO_FLAG);
  --top;
  store_cell(r, v);
  ip += 1;
  NEXT;
}
L_LINE:
  vm.line = load_u16(ip + 1);
  ip += 3;
  NEXT;
L_JUMP:
  ip += 3 + jump_offset(ip);
  NEXT;
L_JUMPFALSE:
L_JUMPTRUE: {
  if (top->type != T_LOGICAL) goto generic;
  const bool taken = (top->v.u != 0) == (*ip == OP_JUMPTRUE);
  --top;
  ip += 3 + (taken ? jump_offset(ip) : 0);
  NEXT;
}
L_PLUS: {
  Cell res;
  if (!number_sum<false>(load_cell(top - 1), load_cell(top), res)) goto generic;
  --top;
  DELIVER(res, ip + 1);
}
L_MINUS: {
  Cell res;
  if (!number_sum<true>(load_cell(top - 1), load_cell(top), res)) goto generic;
  --top;
  DELIVER(res, ip + 1);
}
L_MULT: {
  Cell res;
  if (!number_product(load_cell(top - 1), load_cell(top), res)) goto generic;
  --top;
  DELIVER(res, ip + 1);
}
L_MOD: {
  Cell res;
  if (!number_remainder(load_cell(top - 1), load_cell(top), res)) goto generic;
  --top;
  DELIVER(res, ip + 1);
}
L_INC: {
  Cell res;
  if (!number_step(load_cell(top), 1, res)) goto generic;
  DELIVER(res, ip + 1);
}
L_DEC: {
  Cell res;
  if (!number_step(load_cell(top), -1, res)) goto generic;
  DELIVER(res, ip + 1);
}
#define COMPARISON(name)                                                                \
  L_##name : {                                                                          \
    bool yes;                                                                           \
    if (!number_compare<OP_##name>(load_cell(top - 1), load_cell(top), yes)) goto generic; \
    --top;                                                                              \
    DECIDE(yes, ip + 1);                                                                \
  }
  COMPARISON(EQ)
  COMPARISON(NE)
  COMPARISON(LT)
  COMPARISON(LE)
  COMPARISON(GT)
  COMPARISON(GE)
#undef COMPARISON
L_ARRAYAT: {
  Item* a = top - 1;
  if (a->type < T_ARRAY || top->type != T_LONG) goto generic;
  const i32 i = top->v.l;
  const HeapObject* o = a->v.obj;
  if (i <= 0 || static_cast<u32>(i) > o->length) goto generic;
  store_cell(a, load_cell(&o->body.elements[i - 1]));
  --top;
  ip += 1;
  NEXT;
}
  // The fused forms (vm/forms.h).  Each checks everything its fast case
  // needs before it changes anything; otherwise the run's first instruction
  // is done as ever (`plain`).  A local holding a reference has a type with
  // a MASK_REF bit, which no number case takes.
#define FORM_SECOND(constant)                                                                       \
  ((constant) ? load_cell(&forms.constants[ENTRY(ip + 1)]) : load_cell(&local_at(base, load_u16(ip + 4))))
#define FORM_ARITH(label, compute, constant, into)                              \
  label : {                                                                     \
    const Cell a = load_cell(&local_at(base, load_u16(ip + 1)));                \
    const Cell b = FORM_SECOND(constant);                                       \
    Cell res;                                                                   \
    if (!compute(a, b, res)) goto plain;                                        \
    const u8* op = ip + ENTRY(ip + 2);                                          \
    if (into) {                                                                 \
      Item* s_ = &local_at(base, load_u16(op + 2));                             \
      if (s_->type & MASK_REF) goto plain;                                      \
      store_cell(s_, res);                                                      \
      ip = op + 4;                                                              \
    } else {                                                                    \
      if (kChecked && top + 2 >= areas.limit) goto plain;                       \
      ++top;                                                                    \
      store_cell(top, res);                                                     \
      ip = op + 1;                                                              \
    }                                                                           \
    NEXT;                                                                       \
  }
  FORM_ARITH(F_PLUS_LL, number_sum<false>, false, false)
  FORM_ARITH(F_PLUS_LL_INTO, number_sum<false>, false, true)
  FORM_ARITH(F_PLUS_LK, number_sum<false>, true, false)
  FORM_ARITH(F_PLUS_LK_INTO, number_sum<false>, true, true)
  FORM_ARITH(F_MINUS_LL, number_sum<true>, false, false)
  FORM_ARITH(F_MINUS_LL_INTO, number_sum<true>, false, true)
  FORM_ARITH(F_MINUS_LK, number_sum<true>, true, false)
  FORM_ARITH(F_MINUS_LK_INTO, number_sum<true>, true, true)
  FORM_ARITH(F_MULT_LL, number_product, false, false)
  FORM_ARITH(F_MULT_LL_INTO, number_product, false, true)
  FORM_ARITH(F_MULT_LK, number_product, true, false)
  FORM_ARITH(F_MULT_LK_INTO, number_product, true, true)
#undef FORM_ARITH
#define FORM_COMPARE(label, name, constant)                                      \
  label : {                                                                      \
    const Cell a = load_cell(&local_at(base, load_u16(ip + 1)));                 \
    const Cell b = FORM_SECOND(constant);                                        \
    bool yes;                                                                    \
    if (!number_compare<OP_##name>(a, b, yes)) goto plain;                       \
    if (kChecked && top + 2 >= areas.limit) goto plain;                          \
    JUMP_ON(yes, ip + ENTRY(ip + 2) + 1);                                        \
  }
  FORM_COMPARE(F_EQ_LL, EQ, false)
  FORM_COMPARE(F_EQ_LK, EQ, true)
  FORM_COMPARE(F_NE_LL, NE, false)
  FORM_COMPARE(F_NE_LK, NE, true)
  FORM_COMPARE(F_LT_LL, LT, false)
  FORM_COMPARE(F_LT_LK, LT, true)
  FORM_COMPARE(F_LE_LL, LE, false)
  FORM_COMPARE(F_LE_LK, LE, true)
  FORM_COMPARE(F_GT_LL, GT, false)
  FORM_COMPARE(F_GT_LK, GT, true)
  FORM_COMPARE(F_GE_LL, GE, false)
  FORM_COMPARE(F_GE_LK, GE, true)
#undef FORM_COMPARE
#undef FORM_SECOND
#define FORM_STEP(label, delta)                                          \
  label : {                                                              \
    const Cell a = load_cell(&local_at(base, load_u16(ip + 1)));         \
    Cell res;                                                            \
    if (!number_step(a, delta, res)) goto plain;                         \
    if (kChecked && top + 1 >= areas.limit) goto plain;                  \
    Item* s_ = &local_at(base, load_u16(ip + 5));                        \
    if (s_->type & MASK_REF) goto plain;                                 \
    store_cell(s_, res);                                                 \
    ip += 7;                                                             \
    NEXT;                                                                \
  }
  FORM_STEP(F_INC, 1)
  FORM_STEP(F_DEC, -1)
#undef FORM_STEP
F_PAIR: {
  const Cell a = load_cell(&local_at(base, load_u16(ip + 1)));
  const Cell b = load_cell(&local_at(base, load_u16(ip + 4)));
  if ((type_of(a) | type_of(b)) & MASK_REF) goto plain;
  if (kChecked && top + 2 >= areas.limit) goto plain;
  store_cell(top + 1, a);
  store_cell(top + 2, b);
  top += 2;
  ip += 6;
  NEXT;
}
F_SYMBOL:
F_SYMBOL_NIL: {
  DynSymbol* sym = forms.symbols[ENTRY(ip + 1) | u32(ENTRY(ip + 2)) << 16];
  if (kChecked && top + 2 >= areas.limit) goto plain;
  ++top;
  store_cell(top, Cell{T_SYMBOL, reinterpret_cast<std::uintptr_t>(sym)});
  if (*ip == OP_PUSHSYMNIL) {
    ++top;
    store_cell(top, Cell{0, 0});
  }
  ip += 3;
  NEXT;
}
plain:
  goto* labels[*ip];

L_FRAME: {
  const u8 p = ip[1];
  const u8 l = ip[2];
  vm.localc = static_cast<u8>(p + l);
  const u32 argc = vm.argc;
  if (argc > p) top -= argc - p;
  const u32 nils = (argc < p ? p - argc : 0) + l;  // missing parameters, then the locals
  for (u32 i = 0; i < nils; ++i) {
    ROOM();
    ++top;
    store_cell(top, Cell{0, 0});
  }
  ip += 3;
  NEXT;
}
  // After a handler or a call: the registers back from vm and areas.  The
  // calls and POLL have their own copies of this, so that the jump to what
  // follows each of them is told apart from the others'.
#define RESUME()                                          \
  do {                                                    \
    if (w && (w = process_error_word(w, ip)) != 0) {      \
      result = w;                                         \
      goto leave;                                         \
    }                                                     \
    if (!vm.run) goto leave;                              \
    ip = vm.ip;                                           \
    top = areas.top;                                      \
    base = vm.base;                                       \
    NEXT;                                                 \
  } while (0)
L_POLL:
  if (idle_poll_quiet()) {
    ip += 1;
    NEXT;
  }
  areas.top = top;
  vm.ip = ip + 1;
  dispatch_idle_event(EVENT_IDLE);
  w = 0;
  RESUME();
L_FUNCTION:
L_DO: {
  const u16 n = load_u16(ip + 1);
  Item* frame = top - n - 1;
  areas.top = top;
  vm.ip = ip + 3;
  const Function* fn = frame->type == T_SYMBOL ? frame->v.sym->fn : nullptr;
  if (fn && fn->code)
    w = direct_call<false>(frame, n, fn, *ip == OP_FUNCTION);
  else if (fn && fn->native)
    w = direct_call<true>(frame, n, fn, *ip == OP_FUNCTION);
  else
    w = perform_call(n, *ip == OP_FUNCTION ? CallKind::FUNCTION : CallKind::DO, nullptr);
  RESUME();
}
L_EVALBLOCK: {
  const u16 n = load_u16(ip + 1);
  Item* frame = top - n - 1;
  areas.top = top;
  vm.ip = ip + 3;
  if (frame[0].type == T_SYMBOL && frame[1].type == T_BLOCK && frame[1].v.obj->body.block->body_kind == BODY_IN_PLACE)
    w = block_call(frame, n, frame[1].v.obj->body.block);
  else
    w = perform_call(n, CallKind::EVALBLOCK, nullptr);
  RESUME();
}
  // Fields of the current workarea's table, and EOF there, while the
  // database core's own operations are installed: the field instructions'
  // and EOF's work without their layers of calls.  The driver may raise
  // errors and run blocks, so everything resumes as after a handler.
L_PUSHFIELD: {
  const FieldRecord* f = field_in_area(module_symbol(vm.module, load_u16(ip + 1)), current_area_number());
  WorkArea* wa = f && !field_needs_body(*f) ? direct_area(f->area) : nullptr;
  if (!wa) goto generic;
  ROOM();
  ++top;
  prepare_field_item(*top, *f);
  areas.top = top;
  vm.ip = ip + 3;
  w = wa->methods->getValue(wa, table_field_index(wa, f), top);
  if (w) areas.top = top - 1;  // nothing stays pushed
  RESUME();
}
L_POPFIELD: {
  const FieldRecord* f = field_in_area(module_symbol(vm.module, load_u16(ip + 1)), current_area_number());
  WorkArea* wa = f ? direct_area(f->area) : nullptr;
  if (!wa) goto generic;
  areas.top = top;
  vm.ip = ip + 3;
  w = wa->methods->putValue(wa, table_field_index(wa, f), top);
  if (w == 0) areas.top = top - 1;
  RESUME();
}
L_EOF: {
  const u16 n = current_area_number();
  WorkArea* wa = n ? direct_area(n) : nullptr;
  if (!wa) goto generic;
  areas.top = top;
  vm.ip = ip + 1;
  u16 flag = 0;
  const u16 status = wa->methods->eof(wa, &flag);
  push_logical(flag != 0);
  w = status == kUnwind ? kUnwind : 0;
  RESUME();
}
L_ENDPROC:
L_ENDBLOCK:
  areas.top = top;
  vm.ip = ip + 1;
  goto leave;

generic:
  areas.top = top;
  vm.ip = ip + 1;
  w = dispatch[*ip]();
  RESUME();  // ip is still at the instruction's opcode
#undef RESUME
#undef PUSH_VALUE
#undef DECIDE
#undef JUMP_ON
#undef LOOP_HEAD
#undef DELIVER
#undef ROOM
#undef NEXT
#undef ENTRY

leave:
  if (innermost_sequence_depth >= vm.depth) sequence_leave(vm.depth);
  vm.module = saved_module;
  vm.ip = saved_ip;
  vm.run = true;  // the loop this entry returns to, if any, goes on
  --vm.depth;
  return result;
}

}  // namespace

u16 RunPcode(const u8* code, const ModuleSymbol* module) { return run_loop<true>(code, module); }

u16 RunPcode(const u8* code, const ModuleSymbol* module, u32 height) { return run_body(code, module, height); }

#undef XBR_PAIR_LABEL_OF
#undef XBR_PAIR
#undef XBR_OPERAND_LABEL_OF
#undef XBR_WITH
#undef XBR_LABEL_OF
#undef XBR_INPLACE

}  // namespace xbr
