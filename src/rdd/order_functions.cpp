// Native functions on the orders (indexes) of the current table: creating,
// opening, closing, rebuilding and choosing them, their scopes, and what
// they are (key, condition, name, file, key counts and positions).
//
// The conventions are those of table_functions.cpp: a free current area
// raises DBCMD 2001, argument errors are DBCMD argument errors after which
// the function stops, and no result is set while a BREAK unwinds.  An order
// argument is a number (0 = the controlling order), an order name, or
// absent (the controlling order).
#include <cstring>

#include "core/memory.h"
#include "errors/raise.h"
#include "rdd/database_functions.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kFileMissing = 1006;
constexpr u16 kBadArgument = 1001;

// orderInfo codes.
enum : u16 {
  INFO_CONDITION = 1,
  INFO_EXPRESSION = 2,
  INFO_POSITION = 3,
  INFO_NAME = 5,
  INFO_NUMBER = 6,
  INFO_BAG_NAME = 7,
  INFO_BAG_EXT = 8,
  INFO_COUNT = 9,
  INFO_UNIQUE = 10,
  INFO_DESCENDING = 11,
  INFO_KEY_COUNT = 26,
  INFO_SCOPE_TOP = 39,
  INFO_SCOPE_BOTTOM = 40,
  INFO_SCOPE_TOP_CLEAR = 41,
  INFO_SCOPE_BOTTOM_CLEAR = 42,
};

bool unwinding() { return vm.call_status == kUnwind; }

Item* param(int n) { return n <= par_count() ? par_item(n) : nullptr; }

bool is_string(const Item* it) { return it && (it->type & MASK_STRING); }

// An order argument as orderInfo takes it: null for the controlling order.
Item* order_param(int n) {
  Item* it = param(n);
  return it && ((it->type & MASK_NUMERIC) || is_string(it)) ? it : nullptr;
}

// orderInfo(what) for the order given; the result becomes the function's.
void order_info(u16 what, Item* order, const Item* value = nullptr) {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  Item nil{};
  Item* result = pool_alloc(value ? value : &nil);
  OrderInfo info{nullptr, order, result};
  wa->methods->orderInfo(wa, what, &info);
  if (!unwinding()) return_item() = *result;
  pool_release(result);
}

// ORDCREATE and DBCREATEINDEX: the file, order name, key text and block,
// unique flag at the given parameter numbers (order 0 = none).
void create_order(int file, int order, int text, int block, int unique) {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  Item* f = param(file);
  if (!is_string(f) || f->length() == 0) {
    raise_argument("DBCMD", kFileMissing, 0);
    return;
  }
  Item* key_text = param(text);
  Item* key_block = param(block);
  if (!is_string(key_text) && !(key_block && key_block->type == T_BLOCK)) {
    raise_argument("DBCMD", kBadArgument, 0);
    return;
  }
  char* file_name = mem_strndup(string_text(*f), f->length());
  char* order_name = nullptr;
  if (Item* o = order ? param(order) : nullptr; is_string(o)) order_name = mem_strndup(string_text(*o), o->length());
  Item empty{};
  Item* u = param(unique);
  OrderCreateInfo info{};
  info.fileName = file_name;
  info.orderName = order_name;
  info.unique = u && u->type == T_LOGICAL && u->v.u;
  info.keyBlock = key_block && key_block->type == T_BLOCK ? key_block : nullptr;
  info.keyText = is_string(key_text) ? key_text : &empty;
  wa->methods->orderCreate(wa, &info);
  mem_free(file_name);
  mem_free(order_name);
  if (!unwinding()) ret_nil();
}

void add_order() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  Item* f = param(1);
  if (!is_string(f)) {
    raise_argument("DBCMD", kFileMissing, 0);
    return;
  }
  OrderInfo info{f, nullptr, nullptr};
  wa->methods->orderListAdd(wa, &info);
  if (!unwinding()) ret_nil();
}

void clear_orders() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->orderListClear(wa);
  if (!unwinding()) ret_nil();
}

void rebuild_orders() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  wa->methods->orderListRebuild(wa);
  if (!unwinding()) ret_nil();
}

// orderListFocus: the result is the name of the order that controlled.
void focus(Item* order, bool answer_name) {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  Item nil{};
  Item* result = pool_alloc(&nil);
  OrderInfo info{nullptr, order, result};
  wa->methods->orderListFocus(wa, &info);
  if (!unwinding()) {
    if (answer_name) return_item() = *result;
    else ret_nil();
  }
  pool_release(result);
}

}  // namespace

// ORDCONDSET(cFor, bFor, lAll, bWhile, bEval, nStep, nStart, nNext, nRecord,
// lRest, lDescend): the conditions of the next creation or rebuild.
void fn_ordcondset() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const u16 status = wa->methods->orderCondition(wa, nullptr);
  if (!unwinding()) ret_logical(status == 0);
}

void fn_ordcreate() { create_order(1, 2, 3, 4, 5); }
void fn_dbcreateindex() { create_order(1, 0, 2, 3, 4); }
void fn_ordlistadd() { add_order(); }  // also DBSETINDEX
void fn_ordlistclear() { clear_orders(); }  // also DBCLEARINDEX
void fn_ordlistrebuild() { rebuild_orders(); }  // also DBREINDEX

void fn_ordsetfocus() { focus(order_param(1), true); }

// DBSETORDER(nOrder): 0 returns to record-number order.
void fn_dbsetorder() {
  Item* n = param(1);
  if (!n || !(n->type & MASK_NUMERIC)) {
    raise_argument("DBCMD", kBadArgument, 0);
    return;
  }
  focus(n, false);
}

void fn_indexkey() { order_info(INFO_EXPRESSION, order_param(1)); }  // also ORDKEY
void fn_ordfor() { order_info(INFO_CONDITION, order_param(1)); }
void fn_ordname() { order_info(INFO_NAME, order_param(1)); }
void fn_ordbagname() { order_info(INFO_BAG_NAME, order_param(1)); }
void fn_ordbagext() { order_info(INFO_BAG_EXT, nullptr); }
void fn_ordcount() { order_info(INFO_COUNT, nullptr); }
void fn_ordisunique() { order_info(INFO_UNIQUE, order_param(1)); }
void fn_orddescend() { order_info(INFO_DESCENDING, order_param(1)); }
void fn_ordkeycount() { order_info(INFO_KEY_COUNT, order_param(1)); }
void fn_ordkeyno() { order_info(INFO_POSITION, order_param(1)); }

// INDEXORD(): the number of the controlling order, 0 for none.
void fn_indexord() {
  Item zero{};
  set_long(zero, 0, 10);
  order_info(INFO_NUMBER, &zero);
}

// ORDKEYGOTO(n): to the record of the n-th key within the scopes.
void fn_ordkeygoto() {
  Item* n = param(1);
  if (!n || !(n->type & MASK_NUMERIC)) {
    raise_argument("DBCMD", kBadArgument, 0);
    return;
  }
  order_info(INFO_POSITION, nullptr, n);
  if (!unwinding()) {
    WorkArea* wa = current_workarea();
    u16 eof = 1;
    if (wa) wa->methods->eof(wa, &eof);
    ret_logical(!eof);
  }
}

// ORDSCOPE(nWhich, [xValue]): 0 the top scope, 1 the bottom one; the old
// value is the result.  With a second argument the scope is set to it, and
// NIL or "" clears it.
void fn_ordscope() {
  Item* which = param(1);
  if (!which || !(which->type & MASK_NUMERIC) || (to_int32(*which) != 0 && to_int32(*which) != 1)) {
    raise_argument("DBCMD", kBadArgument, 0);
    return;
  }
  const bool top = to_int32(*which) == 0;
  // Without a value only the old one is asked for.
  if (par_count() < 2) {
    order_info(top ? INFO_SCOPE_TOP : INFO_SCOPE_BOTTOM, nullptr);
    return;
  }
  Item* value = param(2);
  if (value->type == T_NIL || (is_string(value) && value->length() == 0))
    order_info(top ? INFO_SCOPE_TOP_CLEAR : INFO_SCOPE_BOTTOM_CLEAR, nullptr);
  else
    order_info(top ? INFO_SCOPE_TOP : INFO_SCOPE_BOTTOM, nullptr, value);
}

}  // namespace xbr
