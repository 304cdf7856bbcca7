// A write-back cache of fixed-size pages over one open file.
//
// Tables opened for exclusive use read and write their records through it,
// so a scan and a run of appends reach the file a few pages at a time, and
// random reads of a table that fits the cache touch the file once per
// page.  Nobody else writes such a file, so nothing in the cache can go
// stale; files shared between processes bypass it.
//
// Each page mirrors the file bytes [number * size, (number + 1) * size):
// bytes read from the file, or written through the cache and not yet on
// disk (the dirty range [dirty_lo, dirty_hi)); its bytes beyond the end of
// the file are zeros.  A read stops at the end of the file (`end`).  A
// write that starts beyond it fills the gap with zero bytes, as the file
// itself would.  Pages are found through a table indexed by page number
// and evicted by the clock rule; a dirty page is written back when it is
// evicted, at flush, and at drop.  The page used last is kept apart, so
// that the reads and writes of one record find it inline.
//
// A scan is read and written in runs: a miss on the page after the last
// one read from the file reads that page and the uncached pages after it (at most
// kRunPages, and a quarter of the cache) with one transfer, and a dirty
// page written back takes the dirty pages cached after it along, from its
// dirty range's start to the last one's end, in one transfer too (the clean
// bytes between are the file's own).  Both go through `run`, a buffer of
// kRunPages pages made when first needed.
//
// Failures are plain results: a transfer answers kTransferFailed (the file
// layer's last error tells why) or a short count for a full disk; a write
// that fails while a dirty page is written back is reported by the call that
// caused it.
#pragma once

#include <cstring>

#include "core/types.h"
#include "os/file_layer.h"

namespace xbr {

struct CachePage {
  u64 number;     // page number in the file
  u8* data;       // page_size bytes, null until first used
  u32 dirty_lo;   // dirty range, empty when dirty_lo == dirty_hi
  u32 dirty_hi;
  bool used;      // holds a page
  bool referenced;  // the clock's second chance
};

struct PageCache {
  Handle file;
  u32 page_size;      // a power of two
  u32 page_shift;     // its logarithm
  u32 capacity;       // pages
  CachePage* pages;   // capacity entries
  u32* slot_of;       // by page number: slot + 1, or 0 when not cached
  u64 slot_of_count;  // entries of slot_of
  u32 hand;           // the clock hand
  CachePage* last;    // the page last read or written, or null
  u64 end;            // the file's size once every dirty range is written
  u64 disk_end;       // its size on disk as last known
  u64 next_miss;      // the page after the last one read from the file
  u8* run;            // kRunPages * page_size bytes, or null
};
inline constexpr u32 kRunPages = 8;

// A cache of about `bytes` (at least two pages) over file; inactive (every
// call goes to the file) when bytes is 0.
void page_cache_open(PageCache* c, Handle file, u32 page_size, u64 bytes);
bool page_cache_active(const PageCache* c);
// Frees the pages without writing them; call page_cache_flush first.
void page_cache_close(PageCache* c);

// Bytes read at offset (fewer at the end of the file), or kTransferFailed.
u32 page_cache_read_paged(PageCache* c, u64 offset, void* out, u32 count);
inline u32 page_cache_read(PageCache* c, u64 offset, void* out, u32 count) {
  // A read within the page last used, the common case of a scan; last is
  // null while the cache is inactive.
  CachePage* p = c->last;
  const u32 in = static_cast<u32>(offset & (c->page_size - 1));
  if (p && offset + count <= c->end && (offset >> c->page_shift) == p->number && in + count <= c->page_size) {
    p->referenced = true;
    std::memcpy(out, p->data + in, count);
    return count;
  }
  return page_cache_read_paged(c, offset, out, count);
}
// Widens the dirty range of p to cover [lo, hi).
inline void page_mark_dirty(CachePage* p, u32 lo, u32 hi) {
  if (p->dirty_lo == p->dirty_hi) {
    p->dirty_lo = lo;
    p->dirty_hi = hi;
  } else {
    if (lo < p->dirty_lo) p->dirty_lo = lo;
    if (hi > p->dirty_hi) p->dirty_hi = hi;
  }
}
// count, a short count on a full disk, or kTransferFailed.
u32 page_cache_write_paged(PageCache* c, u64 offset, const void* in, u32 count);
inline u32 page_cache_write(PageCache* c, u64 offset, const void* in, u32 count) {
  // A write within the page last used that leaves no gap before it, the
  // common case of a record written back where it was read.
  CachePage* p = c->last;
  const u32 at = static_cast<u32>(offset & (c->page_size - 1));
  if (p && offset <= c->end && (offset >> c->page_shift) == p->number && at + count <= c->page_size) {
    std::memcpy(p->data + at, in, count);
    page_mark_dirty(p, at, at + count);
    if (offset + count > c->end) c->end = offset + count;
    return count;
  }
  return page_cache_write_paged(c, offset, in, count);
}
// Writes every dirty range in file order; false after a failed or short
// write (the page stays dirty).
bool page_cache_flush(PageCache* c);
// Forgets every cached byte at or beyond offset (the file was cut there);
// what is dirty there is dropped unwritten.
void page_cache_forget_from(PageCache* c, u64 offset);
// Forgets every cached byte (what is dirty is dropped unwritten) and takes
// the file's size afresh: another process has changed the file.
void page_cache_reset(PageCache* c);

}  // namespace xbr
