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

#include "app/types.h"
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
Item* par_item(int n);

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

}  // namespace xbr
