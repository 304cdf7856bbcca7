// Argument access shared by the function instructions.
//
// A function instruction takes its k arguments from the top of the EvalStack
// (the first one deepest), leaves its result in the first argument's Item and
// pops the others.  On a bad argument it returns its VM error word with all
// k arguments still in place, so that the interpreter can hand them to the
// error and put a substituted value in their stead.
#pragma once

#include "core/types.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr::fn {

// Argument i (1-based) of an instruction taking k arguments.
inline Item& arg(u32 i, u32 k) { return areas.top[static_cast<i32>(i) - static_cast<i32>(k)]; }

inline bool is_string(const Item& it) { return (it.type & MASK_STRING) != 0; }
inline bool is_number(const Item& it) { return it.type == T_LONG || it.type == T_DOUBLE; }

// An integer argument: a T_LONG, or a T_DOUBLE truncated toward zero and
// converted in place (it keeps its width).
inline bool integer_arg(Item& it) {
  if (it.type == T_DOUBLE) set_long(it, double_to_i32(it.v.d), it.width);
  return it.type == T_LONG;
}

// The result of the instruction: the first of its k arguments receives it
// and the other k - 1 are popped.
inline void finish(const Item& result, u32 k) {
  Item value = result;
  areas.top -= k - 1;
  *areas.top = value;
}

inline void finish_long(i32 v, u32 k, u16 width = 10) {
  Item it;
  set_long(it, v, width);
  finish(it, k);
}

inline void finish_logical(bool v, u32 k) {
  Item it;
  set_logical(it, v);
  finish(it, k);
}

}  // namespace xbr::fn
