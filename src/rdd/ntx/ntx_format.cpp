// The NTX bytes (ntx_format.h): header checks and layout, page slots, keys.
#include "rdd/ntx/ntx_format.h"

#include <cstring>

#include "convert/dates.h"
#include "convert/numbers.h"
#include "core/national.h"
#include "values/heap.h"
#include "values/item.h"

namespace xbr {

namespace {

u16 load16(const u8* q) { return static_cast<u16>(q[0] | (q[1] << 8)); }
// Assembled byte by byte, so the stored order is little-endian on any host and q needs no
// alignment.
void store16(u8* q, u16 v) {
  q[0] = static_cast<u8>(v);
  q[1] = static_cast<u8>(v >> 8);
}

// A zero-terminated text of at most `max` characters in `room` bytes.
bool bounded_text(const u8* from, u32 room, u32 max, char* out) {
  // The scan stops at room, so a field without a terminator gives n = room. With room 256 and max
  // 255 that is refused; out needs max + 1 bytes.
  u32 n = 0;
  while (n < room && from[n]) ++n;
  if (n > max) return false;
  std::memcpy(out, from, n);
  out[n] = 0;
  return true;
}

}  // namespace

// A key costs its size plus 8 item bytes plus a 2-byte slot; the − 1 keeps space for the extra
// item holding the rightmost child. Key size 10: 1020 / 20 = 51, less 1 is 50, so half is 25 and
// maximum 50. Key size 256 gives half 1 and maximum 2, the smallest capacity the header check
// accepts.
u16 ntx_half_for(u16 keySize) { return static_cast<u16>(((1020 / (keySize + 10)) - 1) / 2); }

bool ntx_parse_header(const u8* b, u32 got, u64 fileSize, NtxHeader* h, const char** why) {
  auto refuse = [&](const char* reason) {
    *why = reason;
    return false;
  };
  // Must come first: the fixed offsets read below reach byte 547.
  if (got < kNtxHeaderBytes) return refuse("short header");
  std::memset(h, 0, sizeof *h);
  h->signature = load16(b);
  // Both bits of 6 must be set and none above 0x3F: 0x07 passes, 0x05 and 0x46 do not.
  if ((h->signature & NTX_SIG_BASE) != NTX_SIG_BASE || (h->signature & ~0x3Fu) != 0) return refuse("bad signature");
  h->counter = load16(b + 2);
  h->root = ntx_u32(b + 4);
  h->freeHead = ntx_u32(b + 8);
  h->itemSize = load16(b + 12);
  h->keySize = load16(b + 14);
  h->keyDec = load16(b + 16);
  h->maximum = load16(b + 18);
  h->half = load16(b + 20);
  h->unique = load16(b + 278);
  h->descending = load16(b + 280);
  if (h->keySize < 1 || h->keySize > kNtxMaxKey) return refuse("bad key size");
  if (h->itemSize != h->keySize + 8) return refuse("bad item size");
  // The slot table and the maximum + 1 items must fit the page.
  const u32 need = 2 + 2u * (h->maximum + 1) + static_cast<u32>(h->maximum + 1) * h->itemSize;
  // Key size 10 with maximum 50 needs 2 + 102 + 51 × 18 = 1022 bytes, which fits.
  if (h->maximum < 2 || need > kNtxPage || h->half < 1 || h->half > h->maximum) return refuse("bad page capacity");
  if (h->keyDec >= h->keySize && h->keyDec != 0) return refuse("bad key decimals");
  // The sum is made in 64 bits, since a root in the last page below 4 GB would wrap to 0 in 32.
  if (h->root < kNtxPage || h->root % kNtxPage || h->root + static_cast<u64>(kNtxPage) > fileSize)
    return refuse("root outside the file");
  if (h->freeHead && (h->freeHead % kNtxPage || h->freeHead + static_cast<u64>(kNtxPage) > fileSize))
    return refuse("free list outside the file");
  if (!bounded_text(b + 22, 256, kNtxTextMax - 1, h->key) || !h->key[0]) return refuse("bad key expression");
  if (!bounded_text(b + 282, 256, kNtxTextMax - 1, h->forText)) return refuse("bad condition");
  // The name may fill all 10 bytes with no terminator, so bounded_text, which would demand one, is
  // not used.
  u32 n = 0;
  while (n < kNtxTagMax && b[538 + n]) ++n;
  std::memcpy(h->tag, b + 538, n);
  h->tag[n] = 0;
  return true;
}

void ntx_format_short_header(const NtxHeader& h, u8* b) {
  store16(b, h.signature);
  store16(b + 2, h.counter);
  ntx_put_u32(b + 4, h.root);
  ntx_put_u32(b + 8, h.freeHead);
}

void ntx_format_header(const NtxHeader& h, u8* b) {
  // The zeros also terminate the texts, which are copied below without their terminators.
  std::memset(b, 0, kNtxPage);
  ntx_format_short_header(h, b);
  store16(b + 12, h.itemSize);
  store16(b + 14, h.keySize);
  store16(b + 16, h.keyDec);
  store16(b + 18, h.maximum);
  store16(b + 20, h.half);
  std::memcpy(b + 22, h.key, strnlen(h.key, kNtxTextMax - 1));
  store16(b + 278, h.unique);
  store16(b + 280, h.descending);
  std::memcpy(b + 282, h.forText, strnlen(h.forText, kNtxTextMax - 1));
  std::memcpy(b + 538, h.tag, strnlen(h.tag, kNtxTagMax));
}

void ntx_init_page(u8* p, u16 maximum, u16 itemSize) {
  std::memset(p, 0, kNtxPage);
  // Items start after the count and maximum + 1 slots. Maximum 50 and item size 18 give slots 104,
  // 122, up to 1004, whose item ends at 1022.
  const u32 first = 2u * maximum + 4;
  for (u32 i = 0; i <= maximum; ++i) ntx_set_slot(p, i, static_cast<u16>(first + i * itemSize));
}

bool ntx_page_sound(const u8* p, const NtxHeader& h, u64 fileEnd) {
  const u16 count = ntx_count(p);
  if (count > h.maximum) return false;
  const u32 table_end = 2 + 2u * (h.maximum + 1);
  u8 seen[kNtxPage / 8] = {};
  // Runs through count itself, because that item holds the rightmost child.
  for (u32 i = 0; i <= count; ++i) {
    const u32 at = ntx_slot(p, i);
    if (at < table_end || at + h.itemSize > kNtxPage) return false;
    // One bit per page offset; the range check above keeps the index inside the map.
    if (seen[at >> 3] & (1u << (at & 7))) return false;
    seen[at >> 3] |= static_cast<u8>(1u << (at & 7));
    const u32 child = ntx_u32(p + at);
    if (child && (child % kNtxPage || child < kNtxPage || child + static_cast<u64>(kNtxPage) > fileEnd)) return false;
  }
  return true;
}

// Needs count below maximum, so that slot count + 1 exists. With count 3 and i = 1, slots A B C D
// E become A E B C D: the rightmost child D moves up too. The spare is read first because the move
// overwrites it.
void ntx_insert_slot(u8* p, u16 i) {
  const u16 count = ntx_count(p);
  const u16 spare = ntx_slot(p, count + 1u);
  std::memmove(p + 2 + 2 * (i + 1), p + 2 + 2 * i, 2u * (count + 1 - i));
  ntx_set_slot(p, i, spare);
}

// With count 3 and i = 1, slots A B C D become A C D B. Once the caller lowers count to 2, D is
// the rightmost child and B the spare.
void ntx_remove_slot(u8* p, u16 i) {
  const u16 count = ntx_count(p);
  const u16 gone = ntx_slot(p, i);
  std::memmove(p + 2 + 2 * i, p + 2 + 2 * (i + 1), 2u * (count - i));
  ntx_set_slot(p, count, gone);
}

void ntx_sortable_number(u8* t, u32 n) {
  u32 i = 0;
  while (i < n && t[i] == ' ') t[i++] = '0';
  // In byte order "," is below "0", and larger digits map to smaller bytes, so larger negatives
  // come first: "  -12" becomes "00,+*", below "000,'" from "   -5".
  if (i < n && t[i] == '-') {
    t[i++] = ',';
    for (; i < n; ++i)
      if (t[i] >= '0' && t[i] <= '9') t[i] = static_cast<u8>(0x5C - t[i]);
  }
}

bool ntx_key_from_item(const Item& v, u16 k, u16 dec, u8* out) {
  if (v.type & MASK_STRING) {
    const u32 n = v.length() < k ? v.length() : k;
    std::memcpy(out, string_text(v), n);
    std::memset(out + n, ' ', k - n);
    return true;
  }
  switch (v.type) {
    case T_LOGICAL:
      out[0] = v.v.u ? 'T' : 'F';
      std::memset(out + 1, ' ', k - 1u);
      return true;
    case T_DATE: {
      char digits[8];
      DateToDigits(digits, static_cast<i32>(v.v.u));
      const u32 n = k < 8 ? k : 8;
      std::memcpy(out, digits, n);
      std::memset(out + n, ' ', k - n);
      return true;
    }
    case T_WORD:
    case T_LONG:
    case T_DOUBLE: {
      // Formatted aside with room for a terminator, since out takes only k bytes.
      char text[kNtxMaxKey + 1];
      if (v.type == T_DOUBLE)
        FormatFixed(v.v.d, k, dec, text);
      else
        FormatFixed(static_cast<i32>(v.v.l), k, dec, text);
      std::memcpy(out, text, k);
      ntx_sortable_number(out, k);
      return true;
    }
    default:
      return false;
  }
}

int ntx_compare(const u8* a, const u8* b, u32 length, bool descending) {
  const int r = CompareCollated(a, b, length, length);
  // Equal keys stay 0 in either direction.
  return descending ? -r : r;
}

}  // namespace xbr
