// The default operations that live outside default_methods.cpp, by the
// service they belong to; the default table is built from them.
#pragma once

#include "core/types.h"

namespace xbr {

struct Item;
struct WorkArea;
struct Relation;
struct RelationInfo;
struct FilterInfo;
struct ScopeInfo;
struct EvalInfo;
struct TransInfo;

// relations.cpp
// Whether target is from itself or a child of it through a chain of relations.
bool relation_reaches(const WorkArea* from, const WorkArea* target);
u16 default_set_rel(WorkArea* wa, RelationInfo* info);
u16 default_clear_rel(WorkArea* wa);
u16 default_sync_children(WorkArea* wa);
u16 default_child_start(WorkArea* wa, Relation* r);
u16 default_child_end(WorkArea* wa, Relation* r);
u16 default_rel_area(WorkArea* wa, u16 n, u16* out);
u16 default_rel_text(WorkArea* wa, u16 n, char* buffer);
u16 default_rel_eval(WorkArea* wa, Relation* r);
u16 default_set_filter(WorkArea* wa, FilterInfo* info);
u16 default_clear_filter(WorkArea* wa);
u16 default_filter_text(WorkArea* wa, char* buffer);
u16 default_set_locate(WorkArea* wa, ScopeInfo* info);
u16 default_clear_locate(WorkArea* wa);

// scopes.cpp
u16 default_db_eval(WorkArea* wa, EvalInfo* info);
u16 default_trans(WorkArea* wa, TransInfo* info);
u16 default_trans_rec(WorkArea* wa, TransInfo* info);

}  // namespace xbr
