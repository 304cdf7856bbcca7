// Array instructions: element read and write with the index on the stack
// (ARRAYAT, ARRAYPUT) or in the instruction (ARRAYATK, ARRAYPUTK), array
// literals (ARRAYGEN), dimensioned arrays (ARRAYDIM) and AADD.
//
// Elements are numbered from 1; an index is a T_LONG or a T_DOUBLE
// (truncated).  A failure answers its VM error word with the operands
// still where the word says, so that a retry runs the instruction again
// and a substitution replaces them.
#include "values/arrays.h"
#include "values/heap.h"
#include "vm/handlers.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// VM error words: substitute/retry bits, operand count, code, operation.
constexpr u16 kAccessType = 0x9044;       // "array access" 1068, a and i
constexpr u16 kAccessZero = 0xD084;       // bound error 1132, a and i, retry
constexpr u16 kAccessBound = 0x0084;      // bound error 1132, no operands
constexpr u16 kAccessTypeK = 0x8844;      // "array access" 1068, a
constexpr u16 kAssignType = 0x1845;       // "array assign" 1069, v, a and i
constexpr u16 kAssignZero = 0x5885;       // bound error 1133, v, a and i, retry
constexpr u16 kAssignBound = 0x0085;      // bound error 1133, no operands
constexpr u16 kAssignTypeK = 0x1045;      // "array assign" 1069, v and a
constexpr u16 kAppendType = 0x907B;       // AADD on a non-array, a and v

bool is_index(const Item& it) { return it.type == T_LONG || it.type == T_DOUBLE; }

inline u16 u16_operand() {
  u16 k = load_u16(vm.ip);
  vm.ip += 2;
  return k;
}

}  // namespace

u16 op_arrayat() {
  const Item& a = areas.top[-1];
  const Item index = stack_top();
  if (!a.is_array() || !is_index(index)) return kAccessType;
  const i32 i = to_int32(index);
  if (i == 0) return kAccessZero;
  pop();
  Item element;
  if (i < 0 || !array_get(stack_top(), static_cast<u32>(i), MASK_ANY, element)) {
    *push_slot() = index;
    return kAccessBound;
  }
  stack_top() = element;
  return 0;
}

u16 op_arrayput() {
  const Item& a = areas.top[-1];
  const Item index = stack_top();
  if (!a.is_array() || !is_index(index)) return kAssignType;
  const i32 i = to_int32(index);
  if (i == 0) return kAssignZero;
  pop();
  if (i < 0 || array_put(stack_top(), static_cast<u32>(i), areas.top[-1]) != 0) {
    *push_slot() = index;
    return kAssignBound;
  }
  areas.top -= 2;
  return 0;
}

u16 op_arrayatk() {
  const u16 k = u16_operand();
  if (!stack_top().is_array()) return kAccessTypeK;
  Item element;
  if (!array_get(stack_top(), k, MASK_ANY, element)) return kAccessBound;
  stack_top() = element;
  return 0;
}

u16 op_arrayputk() {
  const u16 k = u16_operand();
  if (!stack_top().is_array()) return kAssignTypeK;
  if (array_put(stack_top(), k, areas.top[-1]) != 0) return kAssignBound;
  areas.top -= 2;
  return 0;
}

u16 op_arraygen() {
  const u16 n = u16_operand();
  // The n values stay on the stack (reachable) while the body is made.
  new_array(n);
  const Item array = return_item();
  const Item* first = areas.top - n + 1;
  for (u16 i = 0; i < n; ++i) array_put(array, i + 1u, first[i]);
  areas.top -= n;
  *push_slot() = array;
  return 0;
}

u16 op_arraydim() {
  const u16 n = u16_operand();
  if (n == 0) {  // no dimension at all: nothing to read below the top
    new_array(0);
  } else {
    make_dimensioned(areas.top - n + 1, n);
    areas.top -= n;
  }
  *push_slot() = return_item();
  return 0;
}

u16 op_aadd() {
  Item& a = areas.top[-1];
  if (!a.is_array()) return kAppendType;
  array_resize(a, 1);
  array_put(a, array_len(a), stack_top());
  a = stack_top();
  pop();
  return 0;
}

}  // namespace xbr
