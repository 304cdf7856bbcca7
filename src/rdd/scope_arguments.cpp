// Reading a record scope from a native function's parameters
// (scope_arguments.h).
#include "rdd/scope_arguments.h"

#include "errors/raise.h"
#include "rdd/workarea.h"
#include "values/api.h"
#include "values/frame.h"
#include "values/item.h"

namespace xbr {

namespace {

constexpr u16 kScopeArgument = 1009;

// Hands on the parameter's own item, not a copy. False means the error has been raised, and *out
// is then null just as for a parameter not given, so only the answer tells the two apart.
bool optional(int n, u16 mask, Item** out) {
  Item* it = par_item(n);
  *out = nullptr;
  if (!it || it->type == T_NIL) return true;
  if (it->type & mask) {
    *out = it;
    return true;
  }
  raise_argument("DBCMD", kScopeArgument, 0);
  return false;
}

}  // namespace

bool scope_arguments(int first, ScopeInfo* scope) {
  *scope = ScopeInfo{};
  // && stops at the first bad parameter, so one call raises at most one error.
  return optional(first, T_BLOCK, &scope->forBlock) && optional(first + 1, T_BLOCK, &scope->whileBlock) &&
         optional(first + 2, MASK_NUMERIC, &scope->next) && optional(first + 3, MASK_NUMERIC, &scope->record) &&
         optional(first + 4, T_LOGICAL, &scope->rest);
}

}  // namespace xbr
