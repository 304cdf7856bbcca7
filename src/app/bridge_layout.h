// The protocol between a program and a library built with this run-time
// (docs/bridge.md): the names and types of the entry points a library
// exports, and the layout version both sides must agree on before a single
// Item crosses between them.
#pragma once

#include <cstddef>

#include "core/types.h"
#include "values/heap.h"
#include "values/item.h"

namespace xbr {

inline constexpr const char* kGetSymbolEntry = "DllGetSymbol";
inline constexpr const char* kPutSymbolEntry = "DllPutSymbol";
inline constexpr const char* kPutItemEntry = "DllPutItem";
inline constexpr const char* kDoEntry = "DllDo";
inline constexpr const char* kGetEvalEntry = "DllGetEval";
inline constexpr const char* kLayoutEntry = "DllItemLayout";

using GetSymbolEntry = u32 (*)(const char* name);
using PutSymbolEntry = void (*)(u32 handle);
using PutItemEntry = void (*)(const Item* item);
using DoEntry = void (*)(u32 count);
using GetEvalEntry = const Item* (*)();
using LayoutEntry = u32 (*)();

// Raised whenever the protocol or what it reads of the other side changes.
inline constexpr u32 kBridgeRevision = 1;

namespace bridge_detail {

constexpr u32 mix(u32 h, u64 v) {
  for (int i = 0; i < 8; ++i) {
    h ^= static_cast<u32>((v >> (8 * i)) & 0xFF);
    h *= 16777619u;
  }
  return h;
}

// Everything one side reads of the other's values: the Item, the parts of a
// HeapObject behind strings and arrays, and the type and kind codes.
constexpr u32 layout_version() {
  const u64 facts[] = {
      kBridgeRevision,
      sizeof(Item), offsetof(Item, type), offsetof(Item, aux), offsetof(Item, width),
      offsetof(Item, decimals), offsetof(Item, v), sizeof(void*),
      sizeof(HeapObject), offsetof(HeapObject, kind), offsetof(HeapObject, length),
      offsetof(HeapObject, body),
      HK_STRING, HK_BORROWED, HK_ARRAY, HK_BLOCK,
      T_NIL, T_WORD, T_LONG, T_DOUBLE, T_DATE, T_LOGICAL, T_SYMBOL, T_ALIAS,
      T_STRING, T_MEMO, T_BLOCK, T_REF, T_MEMREF, T_ARRAY, STR_HEAP, STR_LITERAL,
  };
  u32 h = 2166136261u;
  for (u64 f : facts) h = mix(h, f);
  return h == 0 ? 1 : h;
}

}  // namespace bridge_detail

// What DllItemLayout answers: never 0.
inline constexpr u32 kBridgeLayout = bridge_detail::layout_version();

}  // namespace xbr
