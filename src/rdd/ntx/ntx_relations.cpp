// The indexed table as the child of a relation: with a controlling order,
// the pending positioning is an exact seek of the parent's key value in it;
// without one it is the table's own positioning by record number.
//
// The parent's end of table is read through its eof operation, which first
// settles the parent's own pending positioning (a chain of relations is
// resolved from the top down).  A key that cannot be evaluated or sought
// leaves the child on the phantom record, and its failure is the result,
// so that a BREAK out of the error block is not lost.
#include "rdd/ntx/ntx_area.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

u16 ntx_force_rel(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  Relation* r = a->pendingRel;
  if (!r) return 0;
  if (!current_index(a)) return dbfntx_super.forceRel(wa);
  a->pendingRel = nullptr;
  WorkArea* parent = r->parent;
  u16 parent_eof = 1;
  u16 status = parent->methods->eof(parent, &parent_eof);
  if (status == 0) status = wa->methods->relEval(wa, r);
  if (status == 0 && !parent_eof) {
    // The key as a seek takes it: a memo as plain text, a number with its
    // default width.
    Item* key = pool_alloc(wa->result);
    if (key->type == T_MEMO) key->type = T_STRING;
    if ((key->type & MASK_NUMERIC) && key->width == 0) normalise_number(*key);
    status = wa->methods->seek(wa, 0, key, 0);
    pool_release(key);
    if (status == 0) return 0;
  }
  const u16 moved = wa->methods->goTo(wa, 0);
  wa->found = 0;
  return status ? status : moved;
}

}  // namespace xbr
