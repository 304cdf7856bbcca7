// The "DBFNTX" driver's workarea: a DBF table with up to 15 open NTX
// indexes, one of which may control the record order.
//
// An open index (NtxIndex) keeps its header fields, its compiled key and
// FOR blocks, a cache of its pages, and a cursor: the path from the root to
// the key the area stands on.  The operations are spread over the files of
// this folder by what they do:
//   ntx_format.cpp    the bytes of headers, pages and keys
//   ntx_pages.cpp     page transfers through the cache, the index lock,
//                     headers, taking and freeing pages
//   ntx_tree.cpp      the cursor (first, last, seek, next, previous),
//                     inserting and removing keys, counting keys
//   ntx_build.cpp     building a whole index from sorted keys
//   ntx_orders.cpp    opening, creating, choosing and describing orders
//   ntx_navigate.cpp  positioning in key order, seek, and keeping every
//                     index in step when a record is written
//   ntx_driver.cpp    the MethodTable
//
// Cursor invariant: entries 0 to depth − 2 name a page and the child taken
// from it; the top entry names a page and the position of a key in it
// (below its count).  depth 0 means no position: it is found again from the
// record's key.  posRecord and posKey copy the record and key at the
// position.  Anything that changes the tree, and a change by another
// process seen under the lock, drops the position.
#pragma once

#include <cstring>

#include "core/types.h"
#include "os/page_cache.h"
#include "rdd/dbf/dbf_area.h"
#include "rdd/ntx/ntx_format.h"

namespace xbr {

inline constexpr u16 kMaxOrders = 15;

struct CursorEntry {
  u32 page;
  u16 pos;
};

// The creation conditions of the next index build (ORDCONDSET).
struct OrderCondition {
  u32 active;
  char* forText;       // owned copy, or null
  Item* forBlock;      // pool Items, or null
  Item* whileBlock;
  Item* evalBlock;
  i32 step;
  i32 start;
  i32 next;
  i32 record;
  u32 rest;
  u32 descend;
  u32 partial;
  u32 all;
};
extern OrderCondition order_condition;
void clear_order_condition();

// What kind of value a key is made from; a key of another kind is refused.
enum KeyKind : u8 { KEY_CHARACTER, KEY_NUMBER, KEY_DATE, KEY_LOGICAL };

struct NtxIndex {
  char* fileName;      // the name the file was opened by, full path
  Handle file;
  NtxHeader h;         // geometry, texts, root, free head, counter as last seen
  u64 fileEnd;         // where the next appended page goes
  u32 lockOffset;
  u32 lockDepth;
  u8 shared;
  u8 readOnly;
  u8 partial;          // keys may be missing (built under a scope)
  u8 headerStale;      // root or free head changed since the header was written
  u16 keyField;        // field of a key that is one field name, 0xFFFF otherwise
  u8 keyKind;
  Item* keyBlock;      // pool Items
  Item* forBlock;
  Item* topScope;      // scope values as given, or null
  Item* bottomScope;
  u8* topKey;          // their key bytes
  u8* bottomKey;
  u16 topLen;
  u16 bottomLen;
  char tag[kNtxTagMax + 1];
  PageCache cache;
  // One bit per page: checked since it was last read from the file, or
  // written by this process.  Cleared when another process's change is seen.
  u8* checked;
  u32 checkedBytes;
  // The cursor.
  u16 depth;
  CursorEntry stack[kNtxMaxDepth];
  u32 posRecord;
  u8* posKey;          // keySize bytes
  // The key of the hot record before it changed, remembered at goHot.
  u32 oldRecord;       // 0 = not known
  u8* oldKey;
  u8 oldIn;            // the old key was in the index (its FOR held)
  u8* newKey;          // work space of key maintenance and seeks
  u8 newIn;            // the new key belongs in the index
};

struct NtxArea : DbfArea {
  u16 order;                      // current order, 0 = record numbers
  u16 orderCount;
  NtxIndex* orders[kMaxOrders + 1];  // orders 1 to orderCount
};

inline NtxArea* ntx(WorkArea* wa) { return static_cast<NtxArea*>(wa); }
inline NtxIndex* current_index(NtxArea* a) { return a->order ? a->orders[a->order] : nullptr; }
inline bool descending(const NtxIndex* x) { return x->h.descending != 0; }

// The driver's super table ("DBF"'s operations).
extern MethodTable dbfntx_super;

// Raises an index error (subsystem "DBFNTX") for the index's file.
u16 ntx_error(NtxArea* a, const NtxIndex* x, u16 gencode, u16 subcode, u16 flags = 0, u16 oscode = 0);
// The corruption error of an index: 32/1012.
u16 ntx_corrupt(NtxArea* a, const NtxIndex* x);

// ntx_pages.cpp
u16 read_page(NtxArea* a, NtxIndex* x, u32 offset, u8* page);  // checked; corrupt otherwise
u16 write_page(NtxArea* a, NtxIndex* x, u32 offset, const u8* page);
u16 new_page(NtxArea* a, NtxIndex* x, u32* offset);               // zeroed, slot table fresh
u16 free_page(NtxArea* a, NtxIndex* x, u32 offset);
u16 write_index_header(NtxArea* a, NtxIndex* x);                  // the 12 bytes, counter as is
u16 flush_index(NtxArea* a, NtxIndex* x);                         // stale header, dirty pages
// The index lock of a shared table (nested); taking it refreshes the
// header and drops what another process's change made stale.
u16 lock_index(NtxArea* a, NtxIndex* x);
u16 unlock_index(NtxArea* a, NtxIndex* x, bool changed);
void free_index(NtxIndex* x);
void forget_checked(NtxIndex* x);  // every page is checked again when next read
NtxIndex* alloc_index(u16 keySize);

// ntx_tree.cpp: each answers a status; *on is true when the cursor stands
// on a key afterwards (false: off the end, depth 0).
u16 tree_first(NtxArea* a, NtxIndex* x, bool* on);
u16 tree_last(NtxArea* a, NtxIndex* x, bool* on);
// The first key not below key (after = false) or above it (after = true),
// comparing length bytes.
u16 tree_seek(NtxArea* a, NtxIndex* x, const u8* key, u32 length, bool after, bool* on);
u16 tree_next(NtxArea* a, NtxIndex* x, bool* on);
u16 tree_prev(NtxArea* a, NtxIndex* x, bool* on);
// The cursor on (key, record); *on false when the index does not hold it
// (the cursor is then after the keys equal to key).
u16 tree_find(NtxArea* a, NtxIndex* x, const u8* key, u32 record, bool* on);
// Inserts (key, record) after the keys equal to it; removes the key at the
// cursor.  Both drop the cursor.
u16 tree_insert(NtxArea* a, NtxIndex* x, const u8* key, u32 record);
u16 tree_delete(NtxArea* a, NtxIndex* x);
u16 tree_count(NtxArea* a, NtxIndex* x, u32* count);  // every key
// An empty tree: one empty root page at the end of the file.
u16 tree_reset(NtxArea* a, NtxIndex* x);

// ntx_build.cpp: every key of the table into an index reset to an empty file
// after its header.  cond (or null) is the creation condition.
u16 build_index(NtxArea* a, NtxIndex* x, const OrderCondition* cond);

// ntx_orders.cpp
// The key of the current record into out; false with a status when the
// key cannot be made (an error was raised).
u16 eval_key(NtxArea* a, NtxIndex* x, u8* out);
// The FOR condition on the current record (true without one).
u16 eval_for(NtxArea* a, NtxIndex* x, bool* in);
u16 ntx_order_list_add(WorkArea* wa, OrderInfo* info);
u16 ntx_order_list_clear(WorkArea* wa);
u16 ntx_order_list_focus(WorkArea* wa, OrderInfo* info);
u16 ntx_order_list_rebuild(WorkArea* wa);
u16 ntx_order_condition(WorkArea* wa, void* unused);
u16 ntx_order_create(WorkArea* wa, OrderCreateInfo* info);
u16 ntx_order_info(WorkArea* wa, u16 what, OrderInfo* info);

// ntx_navigate.cpp
u16 ntx_go_top(WorkArea* wa);
u16 ntx_go_bottom(WorkArea* wa);
u16 ntx_go_to(WorkArea* wa, u32 record);
u16 ntx_go_to_id(WorkArea* wa, Item* id);
u16 ntx_skip_raw(WorkArea* wa, i32 count);
u16 ntx_seek(WorkArea* wa, u16 soft, Item* key, u16 last);
u16 ntx_go_hot(WorkArea* wa);
u16 ntx_go_cold(WorkArea* wa);
u16 ntx_append(WorkArea* wa, u16 releaseLocks);
u16 ntx_flush(WorkArea* wa);
u16 ntx_close(WorkArea* wa);
u16 ntx_pack(WorkArea* wa);
u16 ntx_zap(WorkArea* wa);
u16 ntx_sort(WorkArea* wa, SortInfo* info);
u16 ntx_force_rel(WorkArea* wa);
// The key position of the current record in the current order (1 = first
// key within the scopes, 0 = not found), and the keys within the scopes.
u16 key_position(NtxArea* a, NtxIndex* x, u32* out);
u16 key_count(NtxArea* a, NtxIndex* x, u32* out);
u16 go_key_position(NtxArea* a, NtxIndex* x, u32 n);
// Sets or clears a scope (which 0 top, 1 bottom; value null clears).
u16 set_scope(NtxArea* a, NtxIndex* x, u16 which, const Item* value);

// Shared by the drivers with orders: an order operation's text or number
// result (into out when given), and the key kind of a value, which only
// strings, numbers, dates and logicals have.
void order_result_text(Item* out, const char* text);
void order_result_long(Item* out, i64 n);
KeyKind key_kind_of(const Item& v);
bool key_encodable(const Item& v);

// An order argument: none (null or NIL), a number (into *number), a name
// (upper case without the blanks around it, into name, kNtxTagMax + 1
// bytes; "" when blank), or what names no order (another type, a name too
// long).
enum class OrderArgument : u8 { NONE, NUMBER, NAME, NO_ORDER };
OrderArgument read_order_argument(const Item* order, i32* number, char* name);

// The open order (1 to orderCount) an order argument names: the current
// one for none or 0, 0 for a blank name, 0xFFFF for no such order; *given
// says whether the argument named one.  Area is a driver's area whose
// orders[i]->tag are upper-case names.
template <typename Area>
u16 resolve_order(Area* a, const Item* order, bool* given) {
  i32 number = 0;
  char name[kNtxTagMax + 1];
  const OrderArgument kind = read_order_argument(order, &number, name);
  *given = kind != OrderArgument::NONE;
  switch (kind) {
    case OrderArgument::NONE:
      return a->order;
    case OrderArgument::NUMBER:
      if (number == 0) return a->order;
      return number > 0 && number <= a->orderCount ? static_cast<u16>(number) : 0xFFFF;
    case OrderArgument::NAME:
      if (!name[0]) return 0;
      for (u16 i = a->orderCount; i >= 1; --i)
        if (std::strcmp(a->orders[i]->tag, name) == 0) return i;
      return 0xFFFF;
    case OrderArgument::NO_ORDER:
      break;
  }
  return 0xFFFF;
}

}  // namespace xbr
