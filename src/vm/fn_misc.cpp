// The type and console function instructions: EMPTY, VALTYPE, ROW, COL and
// SETPOS.
#include "console/error_output.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "vm/fn_args.h"
#include "vm/handlers.h"

namespace xbr {

using fn::arg;
using fn::finish;

namespace {

// Every character a space or a tab (the empty text included).
bool only_blanks(const Item& s) {
  const char* text = string_text(s);
  for (u32 i = 0, n = s.length(); i < n; ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  return true;
}

bool is_empty(const Item& v) {
  switch (v.type) {
    case T_NIL:
      return true;
    case T_LONG:
      return v.v.l == 0;
    case T_DATE:
      return v.v.u == 0;
    case T_DOUBLE:
      return v.v.d == 0.0;
    case T_LOGICAL:
      return v.v.u != 1;
    case T_STRING:
    case T_MEMO:
      return only_blanks(v);
    case T_BLOCK:
      return false;
    default:
      if (v.is_array()) return array_len(v) == 0;
      return true;  // T_WORD and the rest
  }
}

char type_letter(const Item& v) {
  switch (v.type) {
    case T_WORD:
    case T_LONG:
    case T_DOUBLE:
      return 'N';
    case T_DATE:
      return 'D';
    case T_LOGICAL:
      return 'L';
    case T_STRING:
      return 'C';
    case T_MEMO:
      return 'M';
    case T_BLOCK:
      return 'B';
    default:
      if (v.is_array()) return array_class(v) ? 'O' : 'A';
      return 'U';
  }
}

}  // namespace

u16 op_empty() {
  fn::finish_logical(is_empty(arg(1, 1)), 1);
  return 0;
}

u16 op_valtype() {
  const char letter = type_letter(arg(1, 1));
  char* out = new_string(1);
  out[0] = letter;
  finish(return_item(), 1);
  return 0;
}

u16 op_row() {
  push_long(console.row);
  return 0;
}

u16 op_col() {
  push_long(console.col);
  return 0;
}

// Moves only when both are integers; the row stays as the result.
u16 op_setpos() {
  Item& row = arg(1, 2);
  Item& col = arg(2, 2);
  if (fn::integer_arg(row) && fn::integer_arg(col)) {
    console.row = static_cast<u16>(row.v.l);
    console.col = static_cast<u16>(col.v.l);
  }
  pop();
  return 0;
}

}  // namespace xbr
