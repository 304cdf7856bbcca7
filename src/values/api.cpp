// Parameter access and result setting for built-in functions.
#include "values/api.h"

#include <cstring>

#include "core/memory.h"
#include "core/runtime_symbols.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "convert/dates.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

// Stands in for a parameter that was not passed, so the readers below can test its type without a
// null check. store_top compares against its address to drop a value meant for a missing
// parameter.
Item shared_nil{};

// Parameter n located (one reference followed), plus the Item as passed.
Item* locate(int n, Item** passed = nullptr) {
  Item* it;
  // -1 names the ReturnItem. Other negative numbers and those above vm.argc give shared_nil.
  // Parameter 1 is base + 2, because the symbol and the self slot come first, in the order
  // eval_launch pushes them.
  if (n == -1) it = &return_item();
  else if (n < 0 || n > vm.argc) it = &shared_nil;
  else it = vm.base + 1 + n;
  // Recorded before the reference is followed, so that par_size can see how the parameter was
  // passed.
  if (passed) *passed = it;
  if (it->type & MASK_REF) it = &deref(*it);
  if (it == &shared_nil) set_nil(shared_nil);  // never written, but keep it NIL
  return it;
}

// The element i of an array parameter, or the parameter itself when no index
// is given or it is not an array; null for an index out of range.
const Item* value_of(int n, u32 i, Item** passed = nullptr) {
  Item* it = locate(n, passed);
  // An index on a parameter that is no array is ignored: asking for element 5 of a plain string
  // answers the string itself.
  if (i == kNoIndex || !it->is_array()) return it;
  HeapObject* a = it->v.obj;
  // Indexes are 1-based: in an array of 3, i = 3 reads elements[2], while 0 and 4 answer null.
  if (i == 0 || i > a->length) return nullptr;
  return &a->body.elements[i - 1];
}

// NIL, codeblocks and whatever else has no class here answer 0, the same as a missing parameter.
u16 type_class(const Item& it) {
  if (it.type & MASK_NUMERIC) return PT_NUMERIC;
  if (it.type & MASK_STRING) return PT_STRING;
  if (it.type == T_LOGICAL) return PT_LOGICAL;
  if (it.type == T_DATE) return PT_DATE;
  if (it.is_array()) return PT_ARRAY;
  return 0;
}

}  // namespace

u16 par_count() { return vm.argc; }

u16 par_info(int n) { return n == 0 ? vm.argc : type_class(*locate(n)); }

// Index 0 asks for the element count rather than a class, so an empty array and an element without
// a class both answer 0.
u32 par_info_array(int n, u32 i) {
  Item* it = locate(n);
  if (!it->is_array()) return type_class(*it);
  if (i == 0) return it->v.obj->length;
  const Item* e = value_of(n, i);
  return e ? type_class(*e) : 0;
}

// Null separates "not a string" from an empty one; par_length answers 0 for both.
const char* par_string(int n, u32 i) {
  const Item* it = value_of(n, i);
  return (it && (it->type & MASK_STRING)) ? string_text(*it) : nullptr;
}

u32 par_length(int n, u32 i) {
  const Item* it = value_of(n, i);
  return (it && (it->type & MASK_STRING)) ? it->length() : 0;
}

u32 par_size(int n, u32 i) {
  Item* passed = nullptr;
  const Item* it = value_of(n, i, &passed);
  if (!it || !(it->type & MASK_STRING)) return 0;
  // Counts the terminator, so "abc" gives 4. An array element has a size only when the array came
  // by reference, since otherwise the Item as passed is neither a reference nor a string.
  if ((passed->type & MASK_REF) || (passed->type & MASK_STRING)) return it->length() + 1;
  return 0;
}

i32 par_int(int n, u32 i) {
  const Item* it = value_of(n, i);
  if (!it) return 0;
  // Keeps the low 16 bits with their sign: 70000 reads as 4464.
  if (it->type == T_LONG) return static_cast<i16>(it->v.l);
  if (it->type == T_DOUBLE) return double_to_i32(it->v.d);
  return 0;
}

i32 par_long(int n, u32 i) {
  const Item* it = value_of(n, i);
  if (!it) return 0;
  // A date is answered as its stored day number; par_int gives 0 for one.
  if (it->type == T_LONG || it->type == T_DATE) return it->v.l;
  if (it->type == T_DOUBLE) return double_to_i32(it->v.d);
  return 0;
}

double par_double(int n, u32 i) {
  const Item* it = value_of(n, i);
  if (!it) return 0.0;
  if (it->type == T_LONG) return it->v.l;
  if (it->type == T_DATE) return it->v.u;
  if (it->type == T_DOUBLE) return it->v.d;
  return 0.0;
}

u32 par_logical(int n, u32 i) {
  const Item* it = value_of(n, i);
  return (it && it->type == T_LOGICAL && it->v.u) ? 1 : 0;
}

Item* param(int n, u16 mask) {
  // Here the ReturnItem is chosen by 0xFFFF; -1, which locate takes for it, falls to the range
  // check and answers null.
  if (n == 0xFFFF) return &return_item();
  if (n < 0 || n > vm.argc) return nullptr;
  Item* it = locate(n);
  if (mask == MASK_ANY || (it->type & mask)) return it;
  // Converts the Item in place and keeps its width. As locate has followed any reference, a
  // variable passed by reference becomes a long for the caller too. Only a mask of exactly T_LONG
  // does this.
  if (mask == T_LONG && it->type == T_DOUBLE) {
    set_long(*it, double_to_i32(it->v.d), it->width);
    return it;
  }
  return nullptr;
}

// Converts the value alone and leaves the Item as it is, where param with T_LONG rewrites it.
i32 param_as_long(int n) {
  if (n < 1 || n > vm.argc) return 0;
  Item* it = locate(n);
  if (it->type & T_LONG) return it->v.l;
  if (it->type & T_DOUBLE) return double_to_i32(it->v.d);
  return 0;
}

// Writes nothing: whatever the ReturnItem holds stays the result, so this cannot clear a value set
// earlier.
void ret_nil() {}

void ret_string(const char* text) { ret_string_len(text ? text : "", text ? static_cast<u32>(std::strlen(text)) : 0); }

// new_string makes the ReturnItem a string of n bytes and hands back its buffer to fill. With n =
// 0 the source is not touched and may be null.
void ret_string_len(const char* bytes, u32 n) {
  char* buf = new_string(n);
  if (n) std::memcpy(buf, bytes, n);
}

void ret_int(i16 v) { set_long(return_item(), v, 0); }
void ret_long(i32 v) { set_long(return_item(), v, 0); }
void ret_double_from_long(i32 v) { set_double(return_item(), v, 0, 0); }
// Decimals follow SET_DECIMALS, while ret_double_from_long fixes them at 0.
void ret_double(double v) { set_double(return_item(), v, 0, settings.number[SET_DECIMALS]); }
void ret_logical(u32 v) { set_logical(return_item(), v != 0); }

// The text lives in one static buffer that the next call overwrites, so a caller needing two dates
// must copy the first. Anything but a date or a long is formatted as day 0.
const char* par_date_text(int n, u32 i) {
  static char text[kDateDigits + 1];
  const Item* it = value_of(n, i);
  DateToDigits(text, it && (it->type == T_DATE || it->type == T_LONG) ? it->v.l : 0);
  text[kDateDigits] = 0;
  return text;
}

void ret_date_text(const char* text) {
  // strnlen stops at kDateDigits, so a text of full length needs no terminator. Null counts as an
  // empty text.
  const u32 length = text ? static_cast<u32>(strnlen(text, kDateDigits)) : 0;
  set_date(return_item(), static_cast<u32>(DateFromDigits(text, length)));
}

// ---------------------------------------------------------------- storing

namespace {

// Stores the top Item into parameter n (or its element i) and pops it.
u16 store_top(int n, u32 i) {
  u16 r = 0;
  // A parameter beyond vm.argc is skipped and still answers 0, so 0 does not prove that something
  // was stored.
  if (n <= vm.argc) {
    Item* target = locate(n);
    // An array parameter receives the value as its element i and is not itself replaced; only here
    // can the status differ from 0.
    if (target->is_array()) r = array_put(*target, i, stack_top());
    else if (target != &shared_nil) *target = stack_top();
  }
  // Runs on every path, to balance the push made by the calling store function.
  pop();
  return r;
}

}  // namespace

u16 store_string(const char* text, int n, u32 i) {
  push_cstring(text);
  return store_top(n, i);
}
u16 store_string_len(const char* bytes, u32 length, int n, u32 i) {
  push_string(bytes, length);
  return store_top(n, i);
}
u16 store_int(i16 v, int n, u32 i) {
  push_long(v);
  return store_top(n, i);
}
u16 store_long(i32 v, int n, u32 i) {
  push_long(v);
  return store_top(n, i);
}
u16 store_double_from_long(i32 v, int n, u32 i) {
  push_double_from_long(v);
  return store_top(n, i);
}
u16 store_double(double v, int n, u32 i) {
  push_double(v);
  return store_top(n, i);
}
u16 store_logical(u32 v, int n, u32 i) {
  push_logical(v);
  return store_top(n, i);
}
u16 store_date_text(const char* text, int n, u32 i) {
  const u32 length = text ? static_cast<u32>(strnlen(text, kDateDigits)) : 0;
  push_date(static_cast<u32>(DateFromDigits(text, length)));
  return store_top(n, i);
}

// ---------------------------------------------------------------- handles

namespace {

// A new handle with the value the ReturnItem was given by `make`; the
// ReturnItem itself is parked meanwhile and put back.
template <typename Make>
ItemHandle handle_from_return(ItemHandle old, Make make) {
  // Strings and arrays are built in the ReturnItem, so its value is saved first; otherwise making
  // a handle would destroy a result already set or the value of a BREAK.
  Item* parked = pool_alloc(&return_item());
  make();
  ItemHandle h = pool_alloc(&return_item());
  return_item() = *parked;
  pool_release(parked);
  if (old) pool_release(old);
  return h;
}

// The old handle is given back and a new one answered, so callers must go on with the returned
// handle.
ItemHandle replace(ItemHandle old, const Item& value) {
  ItemHandle h = pool_alloc(&value);
  if (old) pool_release(old);
  return h;
}

}  // namespace

ItemHandle item_new(const Item* value) { return pool_alloc(value); }

// These codes differ from those of type_class. 0x0802 contains the 2 of T_LONG, so testing that
// bit finds both numeric types. eval_new keeps the code as the request's kind, so those for
// strings and blocks must agree with EVAL_NAME and EVAL_BLOCK.
u16 item_type(ItemHandle h) {
  if (!h) return 0;
  if (h->type == T_BLOCK) return 1024;
  if (h->type == T_DOUBLE) return 0x0802;
  if (h->type == T_LONG) return 2;
  if (h->type & MASK_STRING) return 1;
  if (h->type == T_LOGICAL) return 4;
  if (h->type == T_DATE) return 8;
  if (h->is_array()) return 512;
  return 0;
}

u32 item_size(ItemHandle h) {
  if (!h) return 0;
  // The display width, not a byte count: 10 after item_put_long, 0 after item_put_double.
  if (h->type & MASK_NUMERIC) return h->width;
  if (h->type & MASK_STRING) return h->length();
  if (h->is_array()) return h->v.obj->length;
  return 0;
}

ItemHandle item_put_logical(ItemHandle h, u32 v) {
  Item it;
  set_logical(it, v != 0);
  return replace(h, it);
}
ItemHandle item_put_string(ItemHandle h, const char* text) {
  return handle_from_return(h, [text] { ret_string(text); });
}
ItemHandle item_put_string_len(ItemHandle h, const char* bytes, u32 n) {
  return handle_from_return(h, [bytes, n] { ret_string_len(bytes, n); });
}
ItemHandle item_put_long(ItemHandle h, i32 v) {
  Item it;
  set_long(it, v, 10);
  return replace(h, it);
}
ItemHandle item_put_double_from_long(ItemHandle h, i32 v) {
  Item it;
  set_double(it, v, 0, 0);
  return replace(h, it);
}
ItemHandle item_put_double(ItemHandle h, double v) {
  Item it;
  set_double(it, v, 0, settings.number[SET_DECIMALS]);
  return replace(h, it);
}
ItemHandle item_put_date_text(ItemHandle h, const char* text) {
  const u32 length = text ? static_cast<u32>(strnlen(text, kDateDigits)) : 0;
  Item it;
  set_date(it, static_cast<u32>(DateFromDigits(text, length)));
  return replace(h, it);
}

u32 item_get_logical(ItemHandle h) { return h && h->type == T_LOGICAL && h->v.u ? 1 : 0; }
u32 item_get_date(ItemHandle h) { return h && h->type == T_DATE ? h->v.u : 0; }
i32 item_get_long(ItemHandle h) {
  if (!h) return 0;
  if (h->type == T_LONG) return h->v.l;
  if (h->type == T_DOUBLE) return double_to_i32(h->v.d);
  return 0;
}
double item_get_double(ItemHandle h) {
  if (!h) return 0.0;
  if (h->type == T_LONG) return h->v.l;
  if (h->type == T_DOUBLE) return h->v.d;
  return 0.0;
}

char* item_get_string(ItemHandle h) {
  if (!h || !(h->type & MASK_STRING)) return nullptr;
  const u32 n = h->length();
  // The extra zeroed byte ends the text. The copy belongs to the caller, who returns it through
  // item_free_string.
  char* copy = static_cast<char*>(mem_alloc_zero(n + 1));
  std::memcpy(copy, string_text(*h), n);
  return copy;
}

u16 item_free_string(char* text) {
  if (text) mem_free(text);
  return 1;
}

u32 item_copy_string(ItemHandle h, char* buffer, u32 count) {
  if (!h || !(h->type & MASK_STRING)) return 0;
  // A count of 0 means the whole text. No terminator is added, so the caller relies on the
  // returned length.
  const u32 n = count ? count : h->length();
  std::memcpy(buffer, string_text(*h), n);
  return n;
}

void item_get_date_text(ItemHandle h, char* buffer) {
  if (h && h->type == T_DATE) DateToDigits(buffer, static_cast<i32>(h->v.u));
}

ItemHandle item_array_new(u32 n) {
  return handle_from_return(nullptr, [n] { new_array(n); });
}

ItemHandle item_array_get(ItemHandle h, u32 i) {
  Item e;
  // Set first, so that a null handle yields a NIL Item; either way the caller gets a handle to
  // release.
  set_nil(e);
  if (h) array_get(*h, i, MASK_ANY, e);
  return pool_alloc(&e);
}

void item_array_put(ItemHandle h, u32 i, ItemHandle value) {
  if (!h || !value) return;
  array_put(*h, i, *value);
}

ItemHandle item_param(int n) {
  Item* it = par_item(n);
  return pool_alloc(it);
}

void item_return(ItemHandle h) {
  if (h) return_item() = *h;
}

u16 item_release(ItemHandle h) {
  if (!h) return 0;
  pool_release(h);
  return 1;
}

ItemHandle item_from_top() {
  ItemHandle h = pool_alloc(&stack_top());
  pop();
  return h;
}

// ---------------------------------------------------------------- evaluation

u16 eval_new(EvalRequest* info, ItemHandle h) {
  info->kind = item_type(h);
  info->count = 0;
  // The handle is kept, not copied, and eval_release gives it back; the caller must not release it
  // as well.
  info->items[0] = h;
  return 1;
}

u16 eval_put_param(EvalRequest* info, ItemHandle h) {
  // When the request is full the handle is not taken and stays the caller's to release.
  if (info->count >= kEvalParamsMax) return 0;
  info->items[++info->count] = h;
  return 1;
}

ItemHandle eval_launch(EvalRequest* info) {
  u16 status;
  if (info->kind == EVAL_NAME) {
    push_symbol(find_or_create(string_text(*info->items[0])));
    // Fills the self slot, which a plain function call leaves NIL; the block branch puts the
    // codeblock there instead.
    push_nil();
    // Parameters start at items[1], since items[0] is what gets called. They are pushed as copies,
    // so the request keeps its handles until eval_release.
    for (u16 k = 1; k <= info->count; ++k) push_copy(*info->items[k]);
    status = DoCall(info->count);
  } else if (info->kind == EVAL_BLOCK) {
    push_symbol(runtime_symbols.eval);
    *push_slot() = *info->items[0];
    for (u16 k = 1; k <= info->count; ++k) push_copy(*info->items[k]);
    status = EvalCall(info->count);
  } else {
    return pool_alloc(nullptr);  // neither a name nor a block: nothing to call
  }
  // A call that came back with a nonzero status yields an Item without the result. The request is
  // not released here.
  return pool_alloc(status == 0 ? &return_item() : nullptr);
}

u16 eval_release(EvalRequest* info) {
  // The bound includes count because of items[0]: with 3 parameters, 4 handles are given back.
  // Clearing the slots and the count makes a second release do nothing.
  for (u16 k = 0; k <= info->count && k <= kEvalParamsMax; ++k) {
    if (info->items[k]) pool_release(info->items[k]);
    info->items[k] = nullptr;
  }
  info->kind = 0;
  info->count = 0;
  return 1;
}

}  // namespace xbr
