// The records every driver builds on: the base WorkArea of one open table,
// the descriptions handed to addField, open and create and lock, and the
// AreaTable of the 255 workareas.
//
// Each driver declares a larger record that begins with a WorkArea; the
// core only ever touches the base fields.  Flags are 32-bit, 0 = false.
// The FieldRecord (a field chained to its name's DynSymbol) is declared with
// the interpreter's field access in workarea_access.h.
#pragma once

#include "core/types.h"
#include "values/workarea_access.h"

namespace xbr {

struct DynSymbol;
struct Item;
struct MethodTable;
struct Relation;

struct WorkArea {
  MethodTable* methods;     // the driver's table; null once the area is released
  u16 area;                 // workarea number, 1 to 255
  DynSymbol* alias;         // null when the table has no alias
  u16 fieldExtent;          // FieldRecords allocated
  u16 fieldCount;           // FieldRecords filled, never above fieldExtent
  FieldRecord* fields;      // fieldExtent records in table order
  Item* result;             // pool Item where operations leave values
  u32 top;                  // positioned by goTop and not skipped since
  u32 bottom;               // the same for goBottom
  u32 bof;
  u32 eof;
  u32 found;                // outcome of the last seek or relation positioning
  Item* locateScope[7];     // ScopeInfo of the last locate, pool Items or null
  Item* filterBlock;        // pool Item with the filter codeblock, or null
  Item* filterText;         // pool Item with the filter text, or null
  Relation* relations;      // first relation of which this area is the parent
  u16 parentCount;          // relations of which this area is the child
};

// Argument of addField.
struct FieldInfo {
  const char* name;  // zero-terminated
  u16 type;          // ItemType
  u16 typeExt;
  u16 len;
  u16 dec;
};

// Argument of open and create.
struct OpenInfo {
  u16 area;               // the workarea number
  const char* fileName;
  const char* alias;      // may be null
  u32 shared;
  u32 readOnly;
};

// Argument of lock.
struct LockInfo {
  u32 record;  // 0 = the current record
  u16 method;  // 1 this record only, 2 this one too, 3 the whole file
  u32 result;  // set by the operation: 1 locked, 0 not
};

// A record scope: FOR, WHILE, NEXT, RECORD and REST, each an Item or null.
struct ScopeInfo {
  Item* forBlock;
  Item* forText;
  Item* whileBlock;
  Item* whileText;
  Item* next;
  Item* record;
  Item* rest;
};

// Argument of dbEval: the block run for each record of the scope.
struct EvalInfo {
  Item* block;
  ScopeInfo scope;
};

inline constexpr u16 TRANS_SAME_LAYOUT = 1;  // both areas have the same fields
inline constexpr u16 TRANS_RAW = 2;          // records are copied byte for byte

// Argument of trans and transRec.
struct TransInfo {
  WorkArea* destination;
  ScopeInfo scope;
  u16 flags;          // TRANS_*
  u16 fieldCount;
  u16* fieldPairs;    // fieldCount pairs: source, destination field (0-based)
};

// Argument of sort: the records to copy and the keys to order them by.
struct SortInfo {
  TransInfo trans;
  u16* keys;          // keyCount pairs: field (0-based), SortKey flags
  u16 keyCount;
};

// Argument of orderListAdd, orderListFocus and orderInfo: the index file
// (orderListAdd), the order (a number, an order name, or null for the
// current one) and the result, which for a scope also carries the new value.
struct OrderInfo {
  Item* file;
  Item* order;
  Item* result;
};

// Argument of orderCreate.
struct OrderCreateInfo {
  const char* fileName;
  const char* orderName;  // may be null
  u8 unique;
  Item* keyBlock;         // may be null: the key text is compiled
  Item* keyText;          // a string
};

// Argument of setFilter.
struct FilterInfo {
  Item* block;
  Item* text;
};

// Argument of setRel.
struct RelationInfo {
  Item* keyBlock;
  Item* keyText;
  WorkArea* parent;
  WorkArea* child;
};

// One relation, owned by its parent's list.
struct Relation {
  Item* keyBlock;   // pool Items, or null
  Item* keyText;
  WorkArea* parent;
  WorkArea* child;
  Relation* next;   // the parent's next relation, in creation order
};

// 256 entries: entry n holds workarea n (null = free); entry 0 always
// equals the entry of the current area number, or null.  Null outside the
// span between the database start and stop events.
extern WorkArea** area_table;

}  // namespace xbr
