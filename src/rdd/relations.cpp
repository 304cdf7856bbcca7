// The default relation, filter and locate operations every driver inherits.
//
// A parent owns its relations in creation order; each relation holds pool
// copies of its key block and text.  Moving the parent tells each child
// (childSync); how a child then positions itself is its driver's business.
// Relations never form a cycle: setRel refuses a child that is already an
// ancestor of the parent.
#include <cstring>

#include "core/memory.h"
#include "rdd/database.h"
#include "rdd/default_methods.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "values/heap.h"
#include "values/stack.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

Item* kept(const Item* it) { return it ? pool_alloc(it) : nullptr; }

void drop(Item*& it) {
  if (it) pool_release(it);
  it = nullptr;
}

Relation* nth_relation(WorkArea* wa, u16 n) {
  if (n == 0) n = 1;
  Relation* r = wa->relations;
  for (u16 i = 1; r && i < n; ++i) r = r->next;
  return r;
}

void copy_text(const Item* text, char* buffer) {
  u32 n = 0;
  if (text && (text->type & MASK_STRING)) {
    n = text->length() < 255 ? text->length() : 255;
    std::memcpy(buffer, string_text(*text), n);
  }
  buffer[n] = 0;
}

}  // namespace

namespace {

// Depth-first from `from`; each area is entered once (seen by area number),
// so the walk is linear in the relations even where chains join again.
bool reaches_unseen(const WorkArea* from, const WorkArea* target, bool* seen) {
  if (from == target) return true;
  if (seen[from->area]) return false;
  seen[from->area] = true;
  for (const Relation* r = from->relations; r; r = r->next)
    if (reaches_unseen(r->child, target, seen)) return true;
  return false;
}

}  // namespace

bool relation_reaches(const WorkArea* from, const WorkArea* target) {
  bool seen[kAreaCount] = {};
  return reaches_unseen(from, target, seen);
}

// A child that the parent can already be reached from is refused (status
// 1, nothing set): moving the parent would reposition it through its own
// child, and each positioning would make the other pending again.
u16 default_set_rel(WorkArea* wa, RelationInfo* info) {
  if (relation_reaches(info->child, info->parent)) return 1;
  auto* r = static_cast<Relation*>(mem_alloc_zero(sizeof(Relation)));
  r->keyBlock = kept(info->keyBlock);
  r->keyText = kept(info->keyText);
  r->parent = info->parent;
  r->child = info->child;
  Relation** end = &wa->relations;
  while (*end) end = &(*end)->next;
  *end = r;
  return r->child->methods->childStart(r->child, r);
}

u16 default_clear_rel(WorkArea* wa) {
  u16 status = 0;
  while (Relation* r = wa->relations) {
    wa->relations = r->next;
    status = r->child->methods->childEnd(r->child, r);
    drop(r->keyBlock);
    drop(r->keyText);
    mem_free(r);
  }
  return status;
}

u16 default_sync_children(WorkArea* wa) {
  u16 status = 0;
  for (Relation* r = wa->relations; r && status == 0; r = r->next) status = r->child->methods->childSync(r->child, r);
  return status;
}

u16 default_child_start(WorkArea* wa, Relation*) {
  ++wa->parentCount;
  return 0;
}

u16 default_child_end(WorkArea* wa, Relation*) {
  if (wa->parentCount) --wa->parentCount;
  return 0;
}

u16 default_rel_area(WorkArea* wa, u16 n, u16* out) {
  if (Relation* r = nth_relation(wa, n)) *out = r->child->area;
  return 0;
}

u16 default_rel_text(WorkArea* wa, u16 n, char* buffer) {
  Relation* r = nth_relation(wa, n);
  copy_text(r ? r->keyText : nullptr, buffer);
  return 0;
}

u16 default_rel_eval(WorkArea* wa, Relation* r) {
  if (!r->keyBlock) {
    set_nil(*wa->result);
    return 0;
  }
  const u16 previous = SelectArea(r->parent->area);
  const u16 status = eval_block0(*r->keyBlock);
  SelectArea(previous);
  if (status == 0) *wa->result = return_item();
  return status;
}

u16 default_set_filter(WorkArea* wa, FilterInfo* info) {
  wa->methods->clearFilter(wa);
  wa->filterBlock = kept(info->block);
  wa->filterText = kept(info->text);
  return 0;
}

u16 default_clear_filter(WorkArea* wa) {
  drop(wa->filterBlock);
  drop(wa->filterText);
  return 0;
}

u16 default_filter_text(WorkArea* wa, char* buffer) {
  copy_text(wa->filterText, buffer);
  return 0;
}

u16 default_set_locate(WorkArea* wa, ScopeInfo* info) {
  wa->methods->clearLocate(wa);
  Item* given[7] = {info->forBlock, info->forText, info->whileBlock, info->whileText,
                    info->next,     info->record,  info->rest};
  for (int i = 0; i < 7; ++i) wa->locateScope[i] = kept(given[i]);
  return 0;
}

u16 default_clear_locate(WorkArea* wa) {
  for (Item*& it : wa->locateScope) drop(it);
  return 0;
}

}  // namespace xbr
