// Fixed-width names (from the platform layer, the lowest header of the tree)
// and the little-endian helpers shared by every subsystem.
//
// P-code operands, symbol records and the table formats are little-endian
// byte streams without alignment; the helpers below read and write them
// without assuming either.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/int_types.h"

namespace xbr {

// The run-time is built for little-endian machines (checked here): operands
// are read with one unaligned load each.
static_assert(std::endian::native == std::endian::little, "little-endian host required");

inline u16 load_u16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline i16 load_i16(const u8* p) { return static_cast<i16>(load_u16(p)); }
inline u32 load_u32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline double load_f64(const u8* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}
inline void store_u16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void store_u32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
inline void store_f64(u8* p, double d) {
  u64 bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(bits >> (8 * i));
}

}  // namespace xbr
