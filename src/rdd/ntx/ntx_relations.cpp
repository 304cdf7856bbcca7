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

namespace xbr {

u16 ntx_force_rel(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  if (!a->pendingRel) return 0;
  if (!current_index(a)) return dbfntx_super.forceRel(wa);
  return force_rel_by_seek(wa);
}

}  // namespace xbr
