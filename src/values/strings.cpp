// The string comparison of the comparison operators.
//
// L and R are the lengths of the left and right texts, m the smaller one.
// The exact mode compares unsigned bytes and orders a proper prefix before
// the longer text.  The relational mode compares the first m bytes by the
// national collation; when they are equal, the exact-comparison setting
// off makes a left text that begins with the whole right text equal to it
// (so every text equals the empty text), and on orders by length.
#include "values/strings.h"

#include "core/settings.h"
#include "core/national.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

inline int by_length(u32 l, u32 r) { return l < r ? -1 : (l > r ? 1 : 0); }

}  // namespace

int string_compare(int mode) {
  const Item& left = areas.top[-1];
  const Item& right = areas.top[0];
  const u32 l = left.length();
  const u32 r = right.length();
  const u32 m = l < r ? l : r;
  const bool exact = mode == 0;

  if (m == 0) {
    if (l == r) return 0;
    if (exact) return l < r ? -1 : 1;
    return r == 0 ? 0 : -1;
  }

  const u8* a = reinterpret_cast<const u8*>(string_text(left));
  const u8* b = reinterpret_cast<const u8*>(string_text(right));
  if (exact) {
    for (u32 i = 0; i < m; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return by_length(l, r);
  }

  const int c = CompareCollated(a, b, m, m);
  if (c != 0) return c;
  if (settings.logical[SET_EXACT]) return by_length(l, r);
  return l >= r ? 0 : -1;
}

}  // namespace xbr
