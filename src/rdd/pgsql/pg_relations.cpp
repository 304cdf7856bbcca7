// A table on the server as the child of a relation: with a controlling
// order the pending positioning is an exact seek of the parent's key value
// in it; without one it is the table's own positioning by record number,
// as for the file drivers.  A key that cannot be evaluated or sought leaves
// the child on the phantom record, and its failure is the result.
#include "rdd/pgsql/pg_area.h"

namespace xbr {

u16 pg_force_rel(WorkArea* wa) {
  PgArea* a = pga(wa);
  if (!a->pendingRel) return 0;
  if (!current_order(a)) return pgsql_super.forceRel(wa);
  return force_rel_by_seek(wa);
}

}  // namespace xbr
