// The interface native built-in functions are written against.
//
// A built-in is called with its Frame set up like a p-code function's: the
// frame base, the self slot, then the parameters.  It reads parameters by
// number (-1 the ReturnItem, 0 the self slot, 1..count the parameters; above
// the count a shared NIL that is never written), following one level of
// reference, with an optional element index for array parameters; it leaves
// its result in the ReturnItem.  Wrong types and out-of-range numbers give
// the documented empty results, never an error.
#pragma once

#include "core/types.h"
#include "values/frame.h"
#include "values/item.h"

namespace xbr {

// Type classes of par_info.
inline constexpr u16 PT_STRING = 1;
inline constexpr u16 PT_NUMERIC = 2;
inline constexpr u16 PT_LOGICAL = 4;
inline constexpr u16 PT_DATE = 8;
inline constexpr u16 PT_ARRAY = 512;

inline constexpr u32 kNoIndex = 0xFFFFFFFFu;  // "no element index given"

u16 par_count();
u16 par_info(int n);
u32 par_info_array(int n, u32 i);
const char* par_string(int n, u32 i = kNoIndex);
u32 par_length(int n, u32 i = kNoIndex);
u32 par_size(int n, u32 i = kNoIndex);
i32 par_int(int n, u32 i = kNoIndex);
i32 par_long(int n, u32 i = kNoIndex);
double par_double(int n, u32 i = kNoIndex);
u32 par_logical(int n, u32 i = kNoIndex);
Item* param(int n, u16 mask);
i32 param_as_long(int n);

// The located Item of parameter n (reference followed), or null above the count.
inline Item* par_item(int n) {
  if (n < 1 || n > vm.argc) return nullptr;
  Item* it = vm.base + 1 + n;
  return (it->type & MASK_REF) ? &deref(*it) : it;
}

void ret_nil();
void ret_string(const char* text);
void ret_string_len(const char* bytes, u32 n);
void ret_int(i16 v);
void ret_long(i32 v);
void ret_double_from_long(i32 v);
void ret_double(double v);
void ret_logical(u32 v);
void ret_array(u32 n);

// Dates as YYYYMMDD text.  par_date_text: the text of a T_DATE or T_LONG
// parameter (its payload as a day number), else that of the empty date (8
// blanks), in one shared zero-terminated buffer that the next call
// overwrites.  ret_date_text: a T_DATE from such a text (the empty date for
// a null or shorter text).
const char* par_date_text(int n, u32 i = kNoIndex);
void ret_date_text(const char* text);

// Storing into parameters.  The value is built on top of the stack, then
// stored into parameter n (the caller's variable when it was passed by
// reference), or into its element i when the parameter is an array.  0 on
// success, 1 when an array element was not stored; 0 with nothing stored
// when n is above the count.
u16 store_string(const char* text, int n, u32 i = kNoIndex);
u16 store_string_len(const char* bytes, u32 length, int n, u32 i = kNoIndex);
u16 store_int(i16 v, int n, u32 i = kNoIndex);
u16 store_long(i32 v, int n, u32 i = kNoIndex);
u16 store_double_from_long(i32 v, int n, u32 i = kNoIndex);
u16 store_double(double v, int n, u32 i = kNoIndex);
u16 store_logical(u32 v, int n, u32 i = kNoIndex);
u16 store_date_text(const char* text, int n, u32 i = kNoIndex);

// Item handles: pool Items for values kept across calls.  The put
// operations release the handle given (which may be null) and answer a new
// one; the ReturnItem is left as it was.
using ItemHandle = Item*;
ItemHandle item_new(const Item* value);  // null: NIL
u16 item_type(ItemHandle h);   // block 1024, double 0x0802, long 2, string 1, logical 4, date 8, array 512
u32 item_size(ItemHandle h);   // numbers: width; strings: length; arrays: elements
ItemHandle item_put_logical(ItemHandle h, u32 v);
ItemHandle item_put_string(ItemHandle h, const char* text);
ItemHandle item_put_string_len(ItemHandle h, const char* bytes, u32 n);
ItemHandle item_put_long(ItemHandle h, i32 v);  // width 10
ItemHandle item_put_double_from_long(ItemHandle h, i32 v);
ItemHandle item_put_double(ItemHandle h, double v);
ItemHandle item_put_date_text(ItemHandle h, const char* text);
u32 item_get_logical(ItemHandle h);
u32 item_get_date(ItemHandle h);
i32 item_get_long(ItemHandle h);
double item_get_double(ItemHandle h);
// A tracked zero-terminated copy of the text (free it with
// item_free_string, which answers 1); null for other values.
char* item_get_string(ItemHandle h);
u16 item_free_string(char* text);
// count bytes (the whole length when count is 0); answers the number copied.
u32 item_copy_string(ItemHandle h, char* buffer, u32 count);
void item_get_date_text(ItemHandle h, char* buffer);  // 8 characters; dates only
ItemHandle item_array_new(u32 n);
ItemHandle item_array_get(ItemHandle h, u32 i);  // NIL when out of range
void item_array_put(ItemHandle h, u32 i, ItemHandle value);
ItemHandle item_param(int n);  // NIL above the count
void item_return(ItemHandle h);
u16 item_release(ItemHandle h);  // 1, or 0 for a null handle
ItemHandle item_from_top();      // the top stack Item, popped

// Evaluation of a function (by name) or a codeblock from native code.
inline constexpr u16 EVAL_NAME = 1;
inline constexpr u16 EVAL_BLOCK = 1024;
inline constexpr u16 kEvalParamsMax = 9;
struct EvalRequest {
  u16 kind;   // EVAL_NAME or EVAL_BLOCK
  u16 count;  // parameters
  ItemHandle items[kEvalParamsMax + 1];  // the function, then the parameters
};
u16 eval_new(EvalRequest* info, ItemHandle h);        // 1
u16 eval_put_param(EvalRequest* info, ItemHandle h);  // 0 when nine are there
// A new handle with the result, or NIL after a BREAK.
ItemHandle eval_launch(EvalRequest* info);
u16 eval_release(EvalRequest* info);  // 1

}  // namespace xbr
