// The table as the child of a relation, and copies of whole records.
//
// A child is not moved when its parent moves: it only remembers the
// relation (pendingRel), and the first operation that needs its record
// position performs it (forceRel).  A parent can thus move many times
// without its children reading their files.
#include "rdd/dbf/dbf_area.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

u16 dbf_child_sync(WorkArea* wa, Relation* r) {
  DbfArea* a = dbf(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  // An area already pending has made its own children pending: going on
  // would only go round again where relations form a cycle.
  const bool was_pending = a->pendingRel != nullptr;
  a->pendingRel = r;
  if (!was_pending && wa->relations) wa->methods->syncChildren(wa);
  return 0;
}

// The parent's end of table is read through its eof operation, which
// settles the parent's own pending positioning first.  A key that fails to
// evaluate leaves the child on the phantom record and is the result, so
// that a BREAK out of the error block is not lost.
u16 dbf_force_rel(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  Relation* r = a->pendingRel;
  if (!r) return 0;
  a->pendingRel = nullptr;
  WorkArea* parent = r->parent;
  u16 parent_eof = 1;
  u16 evaluated = parent->methods->eof(parent, &parent_eof);
  if (evaluated == 0) evaluated = wa->methods->relEval(wa, r);
  u32 n = 0;
  const Item& key = *wa->result;
  if (evaluated == 0 && !parent_eof && (key.type & MASK_NUMERIC)) {
    const i32 v = to_int32(key);
    n = v > 0 ? static_cast<u32>(v) : 0;
  }
  const u16 status = wa->methods->goTo(wa, n);
  wa->found = a->positioned;
  wa->bof = 0;
  return evaluated ? evaluated : status;
}

// With an order in control, the positioning is an exact seek of the key
// instead: a key that cannot be evaluated or sought leaves the child on the
// phantom record, and its failure is the result.
u16 force_rel_by_seek(WorkArea* wa) {
  DbfArea* a = dbf(wa);
  Relation* r = a->pendingRel;
  if (!r) return 0;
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

u16 dbf_child_start(WorkArea* wa, Relation* r) {
  dbf_child_sync(wa, r);
  return dbf_super.childStart(wa, r);
}

u16 dbf_child_end(WorkArea* wa, Relation* r) {
  DbfArea* a = dbf(wa);
  u16 status = 0;
  if (a->pendingRel == r) status = wa->methods->forceRel(wa);
  const u16 ended = dbf_super.childEnd(wa, r);
  return status ? status : ended;
}

u16 dbf_set_filter(WorkArea* wa, FilterInfo* info) {
  if (u16 status = pending_relation(dbf(wa))) return status;
  return dbf_super.setFilter(wa, info);
}

u16 dbf_trans(WorkArea* wa, TransInfo* info) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  // Byte for byte only into a table of the same record layout, and never
  // with memo fields, whose block numbers point into this table's DBT.
  if ((info->flags & TRANS_SAME_LAYOUT) && !a->hasMemo) {
    WorkArea* to = info->destination;
    Item* answer = pool_alloc(nullptr);
    bool raw = to->methods->info(to, 2, answer) == 0 && answer->type == T_LOGICAL && answer->v.u;
    if (raw) raw = to->methods->info(to, 7, answer) == 0 && to_int32(*answer) == static_cast<i32>(a->recordLen);
    pool_release(answer);
    if (raw) info->flags |= TRANS_RAW;
  }
  return dbf_super.trans(wa, info);
}

u16 dbf_trans_rec(WorkArea* wa, TransInfo* info) {
  if (!(info->flags & TRANS_RAW)) return dbf_super.transRec(wa, info);
  DbfArea* a = dbf(wa);
  WorkArea* to = info->destination;
  if (u16 status = to->methods->append(to, 1)) return status;
  if (u16 status = ensure_loaded(a)) return status;
  if (u16 status = to->methods->putRec(to, a->buffer)) return status;
  return a->isDeleted ? to->methods->deleteRec(to) : 0;
}

}  // namespace xbr
