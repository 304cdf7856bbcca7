// The MethodTable: the 92 operations of a workarea in their fixed slot
// order, and the default table every driver inherits from.
//
// Slots are typed function pointers, one signature per operation: the
// WorkArea first, then the operation's own arguments, a u16 status back
// (0 = success; otherwise the result of the error operation, or a plain
// failure code where an operation says so).  Typing them lets a driver's
// override table be checked by the compiler; the table is still a plain
// run of 92 pointers, each slot at offset index × pointer size, so that
// inheritance can copy and override it slot by slot.
//
// XBR_METHOD_SLOTS lists every slot as X(index, name, arguments...); the
// unassigned slots take only the WorkArea and raise the unsupported error.
#pragma once

#include <cstddef>

#include "core/types.h"

namespace xbr {

struct Item;
struct WorkArea;
struct FieldInfo;
struct OpenInfo;
struct LockInfo;
struct ScopeInfo;
struct EvalInfo;
struct TransInfo;
struct SortInfo;
struct Relation;
struct RelationInfo;
struct FilterInfo;
struct OrderInfo;
struct OrderCreateInfo;
struct ErrorDescriptor;

inline constexpr u16 kMethodSlots = 92;
// The longest expression text compile accepts (a key or filter expression).
inline constexpr u32 kMaxExpression = 256;

// clang-format off
#define XBR_METHOD_SLOTS(X) \
  X(0, bof, u16* out) \
  X(1, eof, u16* out) \
  X(2, found, u16* out) \
  X(3, goBottom) \
  X(4, goTo, u32 record) \
  X(5, goToId, Item* id) \
  X(6, goTop) \
  X(7, seek, u16 soft, Item* key, u16 last) \
  X(8, skip, i32 count) \
  X(9, skipFilter, i32 direction) \
  X(10, skipRaw, i32 count) \
  X(11, addField, FieldInfo* field) \
  X(12, append, u16 releaseLocks) \
  X(13, createFields, Item* structure) \
  X(14, deleteRec) \
  X(15, deleted, u16* out) \
  X(16, fieldCount, u16* out) \
  X(17, unassigned17) \
  X(18, fieldInfo, u16 fieldNo, u16 what, Item* out) \
  X(19, fieldName, u16 fieldNo, char* buffer) \
  X(20, flush) \
  X(21, getRec, u8** out) \
  X(22, getValue, u16 index, Item* value) \
  X(23, getVarLen, u16 index, u32* out) \
  X(24, goCold) \
  X(25, goHot) \
  X(26, putRec, u8* buffer) \
  X(27, putValue, u16 index, Item* value) \
  X(28, recall) \
  X(29, recCount, u32* out) \
  X(30, recInfo, Item* id, u16 what, Item* out) \
  X(31, recNo, Item* out) \
  X(32, setFieldExtent, u16 count) \
  X(33, alias, char* buffer) \
  X(34, close) \
  X(35, create, OpenInfo* info) \
  X(36, info, u16 what, Item* out) \
  X(37, newArea) \
  X(38, open, OpenInfo* info) \
  X(39, release) \
  X(40, structSize, u16* out) \
  X(41, sysName, char* buffer) \
  X(42, dbEval, EvalInfo* info) \
  X(43, pack) \
  X(44, unassigned44) \
  X(45, sort, SortInfo* info) \
  X(46, trans, TransInfo* info) \
  X(47, transRec, TransInfo* info) \
  X(48, zap) \
  X(49, childEnd, Relation* relation) \
  X(50, childStart, Relation* relation) \
  X(51, childSync, Relation* relation) \
  X(52, syncChildren) \
  X(53, clearRel) \
  X(54, forceRel) \
  X(55, relArea, u16 n, u16* out) \
  X(56, relEval, Relation* relation) \
  X(57, relText, u16 n, char* buffer) \
  X(58, setRel, RelationInfo* info) \
  X(59, orderListAdd, OrderInfo* info) \
  X(60, orderListClear) \
  X(61, unassigned61) \
  X(62, orderListFocus, OrderInfo* info) \
  X(63, orderListRebuild) \
  X(64, orderCondition, void* unused) \
  X(65, orderCreate, OrderCreateInfo* info) \
  X(66, unassigned66) \
  X(67, orderInfo, u16 what, OrderInfo* info) \
  X(68, clearFilter) \
  X(69, clearLocate) \
  X(70, unassigned70) \
  X(71, unassigned71) \
  X(72, filterText, char* buffer) \
  X(73, unassigned73) \
  X(74, setFilter, FilterInfo* info) \
  X(75, setLocate, ScopeInfo* info) \
  X(76, unassigned76) \
  X(77, unassigned77) \
  X(78, compile, char* expression) \
  X(79, error, ErrorDescriptor* descriptor) \
  X(80, evalBlock, Item* block) \
  X(81, unassigned81) \
  X(82, lock, LockInfo* info) \
  X(83, unLock, u32 record) \
  X(84, unassigned84) \
  X(85, unassigned85) \
  X(86, unassigned86) \
  X(87, unassigned87) \
  X(88, unassigned88) \
  X(89, unassigned89) \
  X(90, unassigned90) \
  X(91, unassigned91)
// clang-format on

// orderCondition reads the parameters of the running native function; its
// argument is always null.

struct MethodTable {
#define XBR_DECLARE_SLOT(index, name, ...) u16 (*name)(WorkArea* __VA_OPT__(, ) __VA_ARGS__);
  XBR_METHOD_SLOTS(XBR_DECLARE_SLOT)
#undef XBR_DECLARE_SLOT
};

using AnyMethod = void (*)();
static_assert(sizeof(MethodTable) == kMethodSlots * sizeof(AnyMethod));
#define XBR_CHECK_SLOT(index, name, ...) \
  static_assert(offsetof(MethodTable, name) == (index) * sizeof(AnyMethod));
XBR_METHOD_SLOTS(XBR_CHECK_SLOT)
#undef XBR_CHECK_SLOT

// The base implementations; constant.
const MethodTable& default_methods();

// The unsupported error (generic code 30, every other field 0) raised
// through the area's error operation; answers that operation's result.
u16 raise_unsupported(WorkArea* wa);

}  // namespace xbr
