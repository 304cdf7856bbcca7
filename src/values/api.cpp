// Parameter access and result setting for built-in functions.
#include "values/api.h"

#include <cstring>

#include "app/settings.h"
#include "convert/dates.h"
#include "values/heap.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr {

namespace {

Item shared_nil{};

// Parameter n located (one reference followed), plus the Item as passed.
Item* locate(int n, Item** passed = nullptr) {
  Item* it;
  if (n == -1) it = &return_item();
  else if (n < 0 || n > vm.argc) it = &shared_nil;
  else it = vm.base + 1 + n;
  if (passed) *passed = it;
  if (it->type & MASK_REF) it = &deref(*it);
  if (it == &shared_nil) set_nil(shared_nil);  // never written, but keep it NIL
  return it;
}

// The element i of an array parameter, or the parameter itself when no index
// is given or it is not an array; null for an index out of range.
const Item* value_of(int n, u32 i, Item** passed = nullptr) {
  Item* it = locate(n, passed);
  if (i == kNoIndex || !it->is_array()) return it;
  HeapObject* a = it->v.obj;
  if (i == 0 || i > a->length) return nullptr;
  return &a->body.elements[i - 1];
}

u16 type_class(const Item& it) {
  if (it.type & MASK_NUMERIC) return PT_NUMERIC;
  if (it.type & MASK_STRING) return PT_STRING;
  if (it.type == T_LOGICAL) return PT_LOGICAL;
  if (it.type == T_DATE) return PT_DATE;
  if (it.is_array()) return PT_ARRAY;
  return 0;
}

}  // namespace

Item* par_item(int n) { return (n >= 1 && n <= vm.argc) ? locate(n) : nullptr; }

u16 par_count() { return vm.argc; }

u16 par_info(int n) { return n == 0 ? vm.argc : type_class(*locate(n)); }

u32 par_info_array(int n, u32 i) {
  Item* it = locate(n);
  if (!it->is_array()) return type_class(*it);
  if (i == 0) return it->v.obj->length;
  const Item* e = value_of(n, i);
  return e ? type_class(*e) : 0;
}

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
  if ((passed->type & MASK_REF) || (passed->type & MASK_STRING)) return it->length() + 1;
  return 0;
}

i32 par_int(int n, u32 i) {
  const Item* it = value_of(n, i);
  if (!it) return 0;
  if (it->type == T_LONG) return static_cast<i16>(it->v.l);
  if (it->type == T_DOUBLE) return double_to_i32(it->v.d);
  return 0;
}

i32 par_long(int n, u32 i) {
  const Item* it = value_of(n, i);
  if (!it) return 0;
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
  if (n == 0xFFFF) return &return_item();
  if (n < 0 || n > vm.argc) return nullptr;
  Item* it = locate(n);
  if (mask == MASK_ANY || (it->type & mask)) return it;
  if (mask == T_LONG && it->type == T_DOUBLE) {
    set_long(*it, double_to_i32(it->v.d), it->width);
    return it;
  }
  return nullptr;
}

i32 param_as_long(int n) {
  if (n < 1 || n > vm.argc) return 0;
  Item* it = locate(n);
  if (it->type & T_LONG) return it->v.l;
  if (it->type & T_DOUBLE) return double_to_i32(it->v.d);
  return 0;
}

void ret_nil() {}

void ret_string(const char* text) { ret_string_len(text ? text : "", text ? static_cast<u32>(std::strlen(text)) : 0); }

void ret_string_len(const char* bytes, u32 n) {
  char* buf = new_string(n);
  if (n) std::memcpy(buf, bytes, n);
}

void ret_int(i16 v) { set_long(return_item(), v, 0); }
void ret_long(i32 v) { set_long(return_item(), v, 0); }
void ret_double_from_long(i32 v) { set_double(return_item(), v, 0, 0); }
void ret_double(double v) { set_double(return_item(), v, 0, settings.number[SET_DECIMALS]); }
void ret_logical(u32 v) { set_logical(return_item(), v != 0); }

const char* par_date_text(int n, u32 i) {
  static char text[kDateDigits + 1];
  const Item* it = value_of(n, i);
  DateToDigits(text, it && (it->type == T_DATE || it->type == T_LONG) ? it->v.l : 0);
  text[kDateDigits] = 0;
  return text;
}

void ret_date_text(const char* text) {
  const u32 length = text ? static_cast<u32>(strnlen(text, kDateDigits)) : 0;
  set_date(return_item(), static_cast<u32>(DateFromDigits(text, length)));
}

}  // namespace xbr
