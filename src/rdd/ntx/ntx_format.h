// The NTX index file: its header page, its tree pages and the key bytes.
//
// Every page is 1,024 bytes at an offset that is a multiple of 1,024; page 0
// is the header.  All integers are little-endian.
//
// Header page:
//   0  u16  signature: 6, plus 0x01 (FOR condition, descending or partial),
//           0x08 (partial: built under a scope), 0x10 (lock byte at
//           4,294,967,295), 0x20 (the alternate lock scheme)
//   2  u16  change counter
//   4  u32  root page offset
//   8  u32  first free page, 0 = none
//  12  u16  item size = key size + 8
//  14  u16  key size, 1 to 256
//  16  u16  key decimals
//  18  u16  maximum keys in a page
//  20  u16  half = maximum / 2
//  22  256  key expression, zero-terminated
// 278  u16  unique
// 280  u16  descending
// 282  256  FOR condition, zero-terminated, empty when none
// 538  10   order name, zero-terminated when shorter
// 548       zero to the end of the page
//
// Tree page: u16 count, then maximum + 1 u16 slots (slot i = offset in the
// page of the i-th item in key order), then the maximum + 1 items, each
// child (u32 page offset of the keys sorting before this key, 0 = none),
// record (u32) and key (key size bytes).  Item `count` carries only the
// rightmost child.  Keys are reordered by rotating slots; items never move.
// A free page is linked through the child of its item 0.
#pragma once

#include "core/types.h"

namespace xbr {

struct Item;

inline constexpr u32 kNtxPage = 1024;
inline constexpr u32 kNtxHeaderBytes = 548;  // what a reader looks at
inline constexpr u16 kNtxMaxKey = 256;
inline constexpr u32 kNtxTextMax = 256;      // key and FOR texts
inline constexpr u32 kNtxTagMax = 10;
inline constexpr u16 kNtxMaxDepth = 64;      // far beyond any real tree

inline constexpr u16 NTX_SIG_BASE = 0x0006;
inline constexpr u16 NTX_SIG_CONDITION = 0x0001;
inline constexpr u16 NTX_SIG_PARTIAL = 0x0008;
inline constexpr u16 NTX_SIG_HIGH_LOCK = 0x0010;
inline constexpr u16 NTX_SIG_ALT_LOCK = 0x0020;

// Lock bytes: far beyond any page, or at 2,051 in the alternate scheme.
inline constexpr u32 kNtxLockOffset = 1000000000u;
inline constexpr u32 kNtxHighLockOffset = 0xFFFFFFFFu;
inline constexpr u32 kNtxAltLockOffset = 1 * 1025 + 1026;

struct NtxHeader {
  u16 signature;
  u16 counter;
  u32 root;
  u32 freeHead;
  u16 itemSize;
  u16 keySize;
  u16 keyDec;
  u16 maximum;
  u16 half;
  u16 unique;
  u16 descending;
  char key[kNtxTextMax + 1];
  char forText[kNtxTextMax + 1];
  char tag[kNtxTagMax + 1];
};

// Keys per page for a key size: half = ((1020 / (k + 10)) − 1) / 2, maximum
// twice that.
u16 ntx_half_for(u16 keySize);

// The header from the first `got` bytes of a file of fileSize bytes; false
// (with a short reason) when it cannot be trusted: wrong signature, sizes
// that disagree or do not fit a page, root or free head outside the file or
// off a page boundary, unterminated texts.
bool ntx_parse_header(const u8* bytes, u32 got, u64 fileSize, NtxHeader* out, const char** why);
// The 1,024 bytes of a header page.
void ntx_format_header(const NtxHeader& h, u8* page);
// The first 12 bytes: signature, counter, root, free head.
void ntx_format_short_header(const NtxHeader& h, u8* bytes);

// Tree pages.
inline u16 ntx_count(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline void ntx_set_count(u8* p, u16 n) {
  p[0] = static_cast<u8>(n);
  p[1] = static_cast<u8>(n >> 8);
}
inline u16 ntx_slot(const u8* p, u32 i) { return static_cast<u16>(p[2 + 2 * i] | (p[3 + 2 * i] << 8)); }
inline void ntx_set_slot(u8* p, u32 i, u16 v) {
  p[2 + 2 * i] = static_cast<u8>(v);
  p[3 + 2 * i] = static_cast<u8>(v >> 8);
}
inline u32 ntx_u32(const u8* q) {
  return static_cast<u32>(q[0]) | (static_cast<u32>(q[1]) << 8) | (static_cast<u32>(q[2]) << 16) |
         (static_cast<u32>(q[3]) << 24);
}
inline void ntx_put_u32(u8* q, u32 v) {
  q[0] = static_cast<u8>(v);
  q[1] = static_cast<u8>(v >> 8);
  q[2] = static_cast<u8>(v >> 16);
  q[3] = static_cast<u8>(v >> 24);
}
inline u8* ntx_item(u8* p, u32 i) { return p + ntx_slot(p, i); }
inline const u8* ntx_item(const u8* p, u32 i) { return p + ntx_slot(p, i); }
inline u32 ntx_child(const u8* p, u32 i) { return ntx_u32(ntx_item(p, i)); }
inline u32 ntx_record(const u8* p, u32 i) { return ntx_u32(ntx_item(p, i) + 4); }
inline const u8* ntx_key(const u8* p, u32 i) { return ntx_item(p, i) + 8; }

// A fresh page: count 0, slot i naming item area i, every byte else zero.
void ntx_init_page(u8* p, u16 maximum, u16 itemSize);
// A tree page read from an index with this geometry can be walked: count at
// most maximum, every slot of items 0 to count inside the page and distinct,
// every child a page boundary inside fileEnd (and not page 0).
bool ntx_page_sound(const u8* p, const NtxHeader& h, u64 fileEnd);

// Slot rotations: insert makes position i free for a new item (the spare
// slot beyond the rightmost moves to i, i..count−1 move up one; count is not
// changed); remove moves slot i behind the rightmost one.
void ntx_insert_slot(u8* p, u16 i);
void ntx_remove_slot(u8* p, u16 i);

// Key bytes of a value: text cut or blank-padded to the key size, "T"/"F",
// a date's eight digits (blanks for the empty date), a number as text of
// the key size with the key decimals made sortable.  False for any other
// type (NIL, arrays, blocks): such a value has no key.
bool ntx_key_from_item(const Item& v, u16 keySize, u16 keyDec, u8* out);
// Number text made sortable in place: leading blanks become "0"; a "-"
// after them becomes "," and each digit d after it 0x5C − d.
void ntx_sortable_number(u8* text, u32 n);
// Keys compared by the national collation over length bytes, negated for a
// descending order.
int ntx_compare(const u8* a, const u8* b, u32 length, bool descending);

}  // namespace xbr
