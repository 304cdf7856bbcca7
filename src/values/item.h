// The Item: the 16-byte cell every value of the language lives in.
//
//   offset 0  u16 type      one ItemType code
//   offset 2  u16 aux       T_STRING/T_MEMO: 1 = the payload is a literal text
//                           that outlives the run (p-code), 0 = a HeapObject;
//                           arrays: the class handle used for dispatch;
//                           frame Items: see vm/frame.h
//   offset 4  u16 width     numbers: display width (0 = not set);
//                           strings: low half of the length; arrays: the
//                           self marker (1 = dispatch class chosen by the
//                           self or superclass instruction)
//   offset 6  u16 decimals  numbers: decimals; strings: high half of the length
//   offset 8  payload       i32, f64, day number, logical, or a 64-bit pointer
//
// The object dispatch words of the 32-bit layout (offsets 12 and 14) cannot
// share the payload with a 64-bit pointer, so they live in aux and width,
// which an array Item does not otherwise use.  docs/item-layout.md has the
// whole mapping.  Items are copied by value; bodies are shared and collected.
#pragma once

#include "core/types.h"

namespace xbr {

struct DynSymbol;
struct HeapObject;

enum ItemType : u16 {
  T_NIL = 0x0000,
  T_WORD = 0x0001,
  T_LONG = 0x0002,
  T_DOUBLE = 0x0008,
  T_DATE = 0x0020,
  T_LOGICAL = 0x0080,
  T_SYMBOL = 0x0100,
  T_ALIAS = 0x0200,
  T_STRING = 0x0400,
  T_MEMO = 0x0C00,
  T_BLOCK = 0x1000,
  T_REF = 0x2000,
  T_MEMREF = 0x4000,
  T_ARRAY = 0x8000,
};

inline constexpr u16 MASK_NUMERIC = 0x000A;
inline constexpr u16 MASK_STRING = 0x0400;
inline constexpr u16 MASK_REF = 0x6000;
inline constexpr u16 MASK_ANY = 0xFFFF;
inline constexpr u16 MEMO_FLAG = 0x0800;

inline constexpr u16 STR_HEAP = 0;
inline constexpr u16 STR_LITERAL = 1;

struct Item {
  u16 type;
  u16 aux;
  u16 width;
  u16 decimals;
  union {
    i32 l;            // T_LONG, T_WORD
    double d;         // T_DOUBLE
    u32 u;            // T_DATE, T_LOGICAL, T_ALIAS, T_MEMREF
    DynSymbol* sym;   // T_SYMBOL
    HeapObject* obj;  // T_STRING/T_MEMO (aux 0), T_ARRAY, T_BLOCK
    const char* text; // T_STRING/T_MEMO with aux STR_LITERAL
    Item* ref;        // T_REF; link of a free pool Item
    u64 bits;
  } v;

  u32 length() const { return width | (static_cast<u32>(decimals) << 16); }
  void set_length(u32 n) {
    width = static_cast<u16>(n);
    decimals = static_cast<u16>(n >> 16);
  }
  bool is_array() const { return type >= T_ARRAY; }
};
static_assert(sizeof(Item) == 16);

inline void set_nil(Item& it) {
  it.type = T_NIL;
  it.aux = it.width = it.decimals = 0;
  it.v.bits = 0;
}
inline void set_long(Item& it, i32 value, u16 width) {
  it.type = T_LONG;
  it.aux = 0;
  it.width = width;
  it.decimals = 0;
  it.v.bits = 0;
  it.v.l = value;
}
inline void set_double(Item& it, double value, u16 width, u16 decimals) {
  it.type = T_DOUBLE;
  it.aux = 0;
  it.width = width;
  it.decimals = decimals;
  it.v.d = value;
}
inline void set_logical(Item& it, bool value) {
  it.type = T_LOGICAL;
  it.aux = it.width = it.decimals = 0;
  it.v.bits = 0;
  it.v.u = value ? 1 : 0;
}
inline void set_date(Item& it, u32 day) {
  it.type = T_DATE;
  it.aux = it.width = it.decimals = 0;
  it.v.bits = 0;
  it.v.u = day;
}
// A string Item over a literal text that outlives the run (no body).
inline void set_literal_string(Item& it, const char* text, u32 length) {
  it.type = T_STRING;
  it.aux = STR_LITERAL;
  it.set_length(length);
  it.v.text = text;
}

// The processor's truncating conversion: toward zero, and -2147483648 for a
// value outside the 32-bit range (or not a number).
inline i32 double_to_i32(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<i32>(d);
}

}  // namespace xbr
