// The common array built-ins: ARRAY, ASCAN, AEVAL, ASIZE, ADEL, AINS,
// ACOPY, ACLONE, ASORT, ATAIL, and EVAL as a function.
//
// A codeblock given to these functions is evaluated through EvalCall with
// the EVAL symbol; after a BREAK out of it (status 0xFFFF) the function
// returns at once and the call unwinds.  A block may change the array it is
// given while it runs, so element positions are checked against the current
// length after every evaluation, never remembered as addresses.  ASORT sorts
// into two scratch arrays kept on the EvalStack (so that the collector sees
// every element while a comparison block runs) and writes the sorted run
// back at the end.
#include <cstring>

#include "core/runtime_symbols.h"
#include "core/national.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "natives/functions.h"
#include "values/stack.h"
#include "values/strings.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// Element i (1-based) of an array, or null out of range.
Item* element(const Item& a, u32 i) {
  if (!a.is_array() || i == 0 || i > a.v.obj->length) return nullptr;
  return &a.v.obj->body.elements[i - 1];
}

Item* array_param(int n) {
  Item* it = par_item(n);
  return it && it->is_array() ? it : nullptr;
}

i32 count_param(int n, i32 fallback) { return (par_info(n) & PT_NUMERIC) ? par_long(n) : fallback; }

// The 1-based range [first, last] of an array of `length` elements that a
// start parameter and a count parameter select; empty when first > last.
struct Range {
  u32 first, last;
};
Range range_params(u32 length, int start_param, int count_param_no) {
  const i32 start = count_param(start_param, 1);
  const u32 first = start > 1 ? static_cast<u32>(start) : 1;
  u64 last = length;
  if (par_info(count_param_no) & PT_NUMERIC) {
    const i32 count = par_long(count_param_no);
    const u64 wanted = count > 0 ? u64(first) + u64(count) - 1 : u64(first) - 1;
    if (wanted < last) last = wanted;
  }
  return {first, static_cast<u32>(last)};
}

// Evaluates block with one or two arguments; the value is in the ReturnItem.
u16 eval_with(const Item& block, const Item* first, const Item* second) {
  const Item b = block;
  const Item x = first ? *first : Item{};
  const Item y = second ? *second : Item{};
  push_symbol(runtime_symbols.eval);
  *push_slot() = b;
  u16 n = 0;
  if (first) *push_slot() = x, ++n;
  if (second) *push_slot() = y, ++n;
  const u16 status = EvalCall(n);
  if (status == kUnwind) vm.call_status = kUnwind;
  return status;
}

bool returned_true() { return return_item().type == T_LOGICAL && return_item().v.u != 0; }

// ASCAN's equality: the "=" operator's for strings (the national
// collation, and a shorter searched text matches the start of an element
// while the exact setting is off); numbers by value; dates, logicals and NIL
// by their own kind.  Values of different kinds never match.
bool scan_equal(const Item& e, const Item& v) {
  if ((e.type & MASK_STRING) && (v.type & MASK_STRING)) {
    *push_slot() = e;
    *push_slot() = v;
    const int order = string_compare(1);
    areas.top -= 2;
    return order == 0;
  }
  if ((e.type & MASK_NUMERIC) && (v.type & MASK_NUMERIC)) {
    const double a = e.type == T_LONG ? e.v.l : e.v.d;
    const double b = v.type == T_LONG ? v.v.l : v.v.d;
    return a == b;
  }
  if (e.type != v.type) return false;
  switch (e.type) {
    case T_NIL:
      return true;
    case T_DATE:
      return e.v.u == v.v.u;
    case T_LOGICAL:
      return (e.v.u != 0) == (v.v.u != 0);
    default:
      return false;
  }
}

// ASORT's order without a block: numbers, then dates, then logicals, then
// strings (the national collation, a text before its own extensions), then
// everything else; within a kind by value.
int kind_rank(const Item& it) {
  if (it.type & MASK_NUMERIC) return 0;
  if (it.type == T_DATE) return 1;
  if (it.type == T_LOGICAL) return 2;
  if (it.type & MASK_STRING) return 3;
  return 4;
}

int sort_compare(const Item& a, const Item& b) {
  const int ra = kind_rank(a), rb = kind_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: {
      const double x = a.type == T_LONG ? a.v.l : a.v.d;
      const double y = b.type == T_LONG ? b.v.l : b.v.d;
      return (x > y) - (x < y);
    }
    case 1:
      return (a.v.u > b.v.u) - (a.v.u < b.v.u);
    case 2:
      return int(a.v.u != 0) - int(b.v.u != 0);
    case 3: {
      const u32 la = a.length(), lb = b.length();
      const int c = CompareCollated(reinterpret_cast<const u8*>(string_text(a)),
                                    reinterpret_cast<const u8*>(string_text(b)), la, lb);
      if (c) return c;
      return (la > lb) - (la < lb);
    }
    default:
      return 0;
  }
}

// Whether `right` must come before `left`; false with *status set to
// 0xFFFF when the block was left through BREAK.
bool goes_first(const Item& right, const Item& left, const Item* block, u16* status) {
  if (!block) return sort_compare(right, left) < 0;
  *status = eval_with(*block, &right, &left);
  return *status == 0 && returned_true();
}

// Stable bottom-up merge sort of n Items between the element vectors of two
// scratch arrays; answers the array that ends up holding the sorted run, or
// null after a BREAK.
Item* merge_sort(Item* data, Item* spare, u32 n, const Item* block) {
  for (u32 width = 1; width < n; width *= 2) {
    Item* src = data->v.obj->body.elements;
    Item* dst = spare->v.obj->body.elements;
    for (u32 lo = 0; lo < n; lo += 2 * width) {
      const u32 mid = lo + width < n ? lo + width : n;
      const u32 hi = mid + width < n ? mid + width : n;
      u32 i = lo, j = mid, o = lo;
      while (i < mid && j < hi) {
        u16 status = 0;
        const bool right = goes_first(src[j], src[i], block, &status);
        if (status) return nullptr;
        dst[o++] = right ? src[j++] : src[i++];
      }
      while (i < mid) dst[o++] = src[i++];
      while (j < hi) dst[o++] = src[j++];
    }
    Item* t = data;
    data = spare;
    spare = t;
  }
  return data;
}

// A scratch array of n NILs pushed on the stack.
Item* push_scratch(u32 n) {
  new_array(n);
  *push_slot() = return_item();
  return areas.top;
}

// The arrays being cloned from the root down to the one in hand: an array
// met again on this path is a cycle and gets the clone made for it.
struct ClonePath {
  const HeapObject* source;
  const Item* clone;
  const ClonePath* up;
};

// A deep copy of the array a in the ReturnItem.
void clone_array(const Item& a, const ClonePath* path) {
  const u32 n = array_len(a);
  new_array(n);
  *push_slot() = return_item();
  Item* copy = areas.top;
  const ClonePath here{a.v.obj, copy, path};
  for (u32 i = 1; i <= n && i <= array_len(a); ++i) {
    const Item e = *element(a, i);
    if (!e.is_array()) {
      array_put(*copy, i, e);
      continue;
    }
    const ClonePath* seen = &here;
    while (seen && seen->source != e.v.obj) seen = seen->up;
    if (seen) {
      array_put(*copy, i, *seen->clone);
      continue;
    }
    // The element stays reachable from a while its clone is built.
    clone_array(e, &here);
    array_put(*copy, i, return_item());
  }
  return_item() = *copy;
  pop();
}

}  // namespace

void fn_array() {
  const u16 k = par_count();
  if (k == 0) return;
  Item dims[255];
  if (k > sizeof dims / sizeof dims[0]) return;
  for (u16 i = 1; i <= k; ++i) {
    if (!(par_info(i) & PT_NUMERIC)) return;
    dims[i - 1] = *par_item(i);
  }
  make_dimensioned(dims, k);
}

void fn_ascan() {
  Item* a = array_param(1);
  if (!a) {
    ret_long(0);
    return;
  }
  Item* wanted = par_item(2);
  const Item target = wanted ? *wanted : Item{};
  const Range r = range_params(array_len(*a), 3, 4);
  for (u32 i = r.first; i <= r.last; ++i) {
    Item* e = element(*a, i);
    if (!e) break;
    if (target.type == T_BLOCK) {
      if (eval_with(target, e, nullptr)) return;
      if (returned_true()) {
        ret_long(static_cast<i32>(i));
        return;
      }
    } else if (scan_equal(*e, target)) {
      ret_long(static_cast<i32>(i));
      return;
    }
  }
  ret_long(0);
}

void fn_aeval() {
  Item* a = array_param(1);
  Item* block = par_item(2);
  if (!a || !block || block->type != T_BLOCK) return;
  const Range r = range_params(array_len(*a), 3, 4);
  for (u32 i = r.first; i <= r.last; ++i) {
    Item* e = element(*a, i);
    if (!e) break;
    Item index;
    set_long(index, static_cast<i32>(i), 10);
    if (eval_with(*block, e, &index)) return;
  }
  return_item() = *a;
}

void fn_asize() {
  Item* a = array_param(1);
  if (!a) return;
  const i32 n = par_long(2);
  const u32 wanted = n > 0 ? static_cast<u32>(n) : 0;
  array_resize(*a, static_cast<i32>(i64(wanted) - i64(array_len(*a))));
  return_item() = *a;
}

void fn_adel() {
  Item* a = array_param(1);
  if (!a) return;
  const u32 n = array_len(*a);
  const i32 pos = par_long(2);
  if (pos >= 1 && static_cast<u32>(pos) <= n) {
    Item* v = a->v.obj->body.elements;
    std::memmove(v + pos - 1, v + pos, (n - static_cast<u32>(pos)) * sizeof(Item));
    set_nil(v[n - 1]);
  }
  return_item() = *a;
}

void fn_ains() {
  Item* a = array_param(1);
  if (!a) return;
  const u32 n = array_len(*a);
  const i32 pos = par_long(2);
  if (pos >= 1 && static_cast<u32>(pos) <= n) {
    Item* v = a->v.obj->body.elements;
    std::memmove(v + pos, v + pos - 1, (n - static_cast<u32>(pos)) * sizeof(Item));
    set_nil(v[pos - 1]);
  }
  return_item() = *a;
}

void fn_acopy() {
  Item* source = array_param(1);
  Item* target = array_param(2);
  if (!source || !target) return;
  const Range r = range_params(array_len(*source), 3, 4);
  const i32 at = count_param(5, 1);
  u32 to = at > 1 ? static_cast<u32>(at) : 1;
  for (u32 i = r.first; i <= r.last && to <= array_len(*target); ++i, ++to) {
    const Item* e = element(*source, i);
    if (!e) break;
    array_put(*target, to, *e);
  }
  return_item() = *target;
}

void fn_aclone() {
  Item* a = array_param(1);
  if (a) clone_array(*a, nullptr);
}

void fn_asort() {
  Item* a = array_param(1);
  if (!a) return;
  const Range r = range_params(array_len(*a), 2, 3);
  Item* block = par_item(4);
  if (block && block->type != T_BLOCK) block = nullptr;
  if (r.first <= r.last) {
    const u32 n = r.last - r.first + 1;
    Item* data = push_scratch(n);
    Item* spare = push_scratch(n);
    std::memcpy(data->v.obj->body.elements, element(*a, r.first), n * sizeof(Item));
    Item* sorted = merge_sort(data, spare, n, block);
    if (!sorted) return;  // a BREAK left the comparison block
    // A block may have shrunk the array meanwhile: what no longer fits stays out.
    for (u32 i = 0; i < n; ++i) array_put(*a, r.first + i, sorted->v.obj->body.elements[i]);
    areas.top -= 2;
  }
  return_item() = *a;
}

void fn_atail() {
  Item* a = array_param(1);
  if (!a) return;
  const u32 n = array_len(*a);
  if (n) return_item() = *element(*a, n);
}

void fn_eval() {
  const u16 n = par_count();
  const Item block = n ? *par_item(1) : Item{};
  push_symbol(runtime_symbols.eval);
  *push_slot() = block;
  for (u16 i = 2; i <= n; ++i) *push_slot() = *par_item(i);
  if (EvalCall(n ? static_cast<u16>(n - 1) : 0) == kUnwind) vm.call_status = kUnwind;
}

}  // namespace xbr
