// The page cache (see page_cache.h).
//
// Invariants: a used page's bytes below min(page_size, end - start) are the
// file's bytes as they will be once every dirty range is written (zero where
// the file has a hole); slot_of[number] is slot + 1 exactly for used pages
// (the slots taken for a run's read are used under no number until it is
// done); disk_end never exceeds the size of the file on disk.
#include "os/page_cache.h"

#include <cassert>
#include <cstring>

#include "core/memory.h"

namespace xbr {

namespace {

u64 page_start(const PageCache* c, u64 number) { return number << c->page_shift; }

bool dirty(const CachePage* p) { return p->dirty_lo != p->dirty_hi; }

// The cached page of that number, or null.
CachePage* cached(PageCache* c, u64 number) {
  return number < c->slot_of_count && c->slot_of[number] ? &c->pages[c->slot_of[number] - 1] : nullptr;
}

// The pages a run may take: kRunPages, but never more than a quarter of
// the cache, so that a run leaves most of what is cached in place.
u32 run_limit(const PageCache* c) { return c->capacity / 4 < kRunPages ? c->capacity / 4 : kRunPages; }

bool make_run_buffer(PageCache* c) {
  if (!c->run) c->run = static_cast<u8*>(mem_alloc(kRunPages * c->page_size));
  return c->run != nullptr;
}

// Writes p's dirty range, and with it those of the dirty pages cached right
// after it, as one transfer.  A page before the last of the run is dirty,
// and so is the next, so its bytes all lie before the end of the file.
bool write_back(PageCache* c, CachePage* p) {
  if (!dirty(p)) return true;
  CachePage* run[kRunPages] = {p};
  u32 pages = 1;
  while (pages < run_limit(c)) {
    CachePage* q = cached(c, p->number + pages);
    if (!q || !dirty(q)) break;
    run[pages++] = q;
  }
  const u64 at = page_start(c, p->number) + p->dirty_lo;
  const u8* from = p->data + p->dirty_lo;
  u32 n = p->dirty_hi - p->dirty_lo;
  if (pages > 1 && make_run_buffer(c)) {
    n = c->page_size - p->dirty_lo;
    std::memcpy(c->run, from, n);
    for (u32 i = 1; i < pages; ++i) {
      const u32 part = i + 1 < pages ? c->page_size : run[i]->dirty_hi;
      std::memcpy(c->run + n, run[i]->data, part);
      n += part;
    }
    from = c->run;
  } else {
    pages = 1;
  }
  if (file_write_at(c->file, at, from, n) != n) return false;  // all of them stay dirty
  if (at + n > c->disk_end) c->disk_end = at + n;
  for (u32 i = 0; i < pages; ++i) run[i]->dirty_lo = run[i]->dirty_hi = 0;
  return true;
}

void unlink(PageCache* c, CachePage* p) {
  if (c->last == p) c->last = nullptr;
  if (p->used && p->number < c->slot_of_count) c->slot_of[p->number] = 0;
  p->used = false;
  p->dirty_lo = p->dirty_hi = 0;
}

// A slot taken for a page still to be read: used, so that the clock passes
// it by, but under no page number.
constexpr u64 kTakenSlot = ~0ull;
void reserve(CachePage* p) {
  p->used = p->referenced = true;
  p->number = kTakenSlot;
  p->dirty_lo = p->dirty_hi = 0;
}

// A slot for a new page: a free one, or the clock's victim written back.
CachePage* victim(PageCache* c) {
  for (;;) {
    CachePage* p = &c->pages[c->hand];
    c->hand = (c->hand + 1) % c->capacity;
    if (!p->used) return p;
    if (p->number == kTakenSlot) continue;
    if (p->referenced) {
      p->referenced = false;
      continue;
    }
    if (!write_back(c, p)) return nullptr;
    unlink(c, p);
    return p;
  }
}

void grow_slots(PageCache* c, u64 number) {
  if (number < c->slot_of_count) return;
  u64 n = c->slot_of_count ? c->slot_of_count * 2 : 1024;
  while (n <= number) n *= 2;
  // Files stay below 4 GiB, so the table stays below 2 MiB at 8 KiB pages.
  c->slot_of = static_cast<u32*>(mem_realloc(c->slot_of, static_cast<u32>(n * sizeof(u32))));
  std::memset(c->slot_of + c->slot_of_count, 0, static_cast<size_t>((n - c->slot_of_count) * sizeof(u32)));
  c->slot_of_count = n;
}

// A slot for a page, its data made; null on a failure.
CachePage* slot_for(PageCache* c) {
  CachePage* p = victim(c);
  if (p && !p->data) p->data = static_cast<u8*>(mem_alloc(c->page_size));
  return p;
}

// p takes page number, whose first `got` bytes are at bytes (zeros after).
void fill(PageCache* c, CachePage* p, u64 number, const u8* bytes, u32 got, bool referenced) {
  if (got && bytes != p->data) std::memcpy(p->data, bytes, got);
  std::memset(p->data + got, 0, c->page_size - got);
  grow_slots(c, number);
  p->number = number;
  p->used = true;
  p->referenced = referenced;
  p->dirty_lo = p->dirty_hi = 0;
  c->slot_of[number] = static_cast<u32>(p - c->pages) + 1;
}

// Pages from number on that a read-ahead takes: not cached, and on disk.
u32 pages_ahead(PageCache* c, u64 number) {
  u32 n = 0;
  while (n < run_limit(c) && page_start(c, number + n) < c->disk_end && !cached(c, number + n)) ++n;
  return n;
}

// The page, read from the file when it was not cached; null on a failure.
// A miss on the page after the last one read reads a run from it on.
CachePage* page(PageCache* c, u64 number) {
  if (CachePage* p = cached(c, number)) {
    p->referenced = true;
    return p;
  }
  c->last = nullptr;
  CachePage* p = slot_for(c);
  if (!p) return nullptr;
  const u64 start = page_start(c, number);
  const u32 ahead = number == c->next_miss ? pages_ahead(c, number) : 1;
  if (ahead > 1 && make_run_buffer(c)) {
    // Every slot of the run is taken before the read, as taking one may
    // write a dirty page back through the same buffer; a slot taken counts
    // as used and referenced until it is filled, so the clock passes it by.
    // A slot that cannot be had (a write-back failed; it is tried again
    // later) ends the run there.
    CachePage* slots[kRunPages] = {p};
    u32 taken = 1;
    for (reserve(p); taken < ahead; ++taken) {
      CachePage* q = slot_for(c);
      if (!q) break;
      reserve(q);
      slots[taken] = q;
    }
    const u32 got = file_read_at(c->file, start, c->run, taken * c->page_size);
    if (got == kTransferFailed) {
      for (u32 i = 0; i < taken; ++i) slots[i]->used = false;
      return nullptr;
    }
    // The pages after the first come in unreferenced: a scan that stops
    // short leaves them first in the clock's way.
    for (u32 i = 0; i < taken; ++i) {
      const u32 at = i * c->page_size;
      const u32 n = got <= at ? 0 : (got - at < c->page_size ? got - at : c->page_size);
      fill(c, slots[i], number + i, c->run + at, n, i == 0);
    }
    c->next_miss = number + taken;
    return p;
  }
  u32 got = 0;
  if (start < c->disk_end) {
    got = file_read_at(c->file, start, p->data, c->page_size);
    if (got == kTransferFailed) return nullptr;
  }
  fill(c, p, number, p->data, got, true);
  c->next_miss = number + 1;
  return p;
}

}  // namespace

void page_cache_open(PageCache* c, Handle file, u32 page_size, u64 bytes) {
  assert(page_size && (page_size & (page_size - 1)) == 0);
  *c = PageCache{};
  c->file = file;
  c->page_size = page_size;
  while ((1u << c->page_shift) < page_size) ++c->page_shift;
  const u64 pages = bytes / page_size;
  if (bytes == 0) return;
  c->capacity = pages < 2 ? 2 : static_cast<u32>(pages > 0x100000 ? 0x100000 : pages);
  c->pages = static_cast<CachePage*>(mem_alloc_zero(c->capacity * static_cast<u32>(sizeof(CachePage))));
  const u64 size = file_size(file);
  c->end = c->disk_end = size == kNoFileSize ? 0 : size;
}

bool page_cache_active(const PageCache* c) { return c->capacity != 0; }

void page_cache_close(PageCache* c) {
  mem_free(c->run);
  for (u32 i = 0; i < c->capacity; ++i) mem_free(c->pages[i].data);
  mem_free(c->pages);
  mem_free(c->slot_of);
  *c = PageCache{};
}

u32 page_cache_read_paged(PageCache* c, u64 offset, void* out, u32 count) {
  if (!c->capacity) return file_read_at(c->file, offset, out, count);
  if (offset >= c->end) return 0;
  if (count > c->end - offset) count = static_cast<u32>(c->end - offset);
  u8* to = static_cast<u8*>(out);
  const u32 mask = c->page_size - 1;
  u32 done = 0;
  while (done < count) {
    const u64 at = offset + done;
    CachePage* p = page(c, at >> c->page_shift);
    if (!p) return kTransferFailed;
    c->last = p;
    const u32 in = static_cast<u32>(at & mask);
    u32 n = c->page_size - in;
    if (n > count - done) n = count - done;
    std::memcpy(to + done, p->data + in, n);
    done += n;
  }
  return done;
}

u32 page_cache_write_paged(PageCache* c, u64 offset, const void* in, u32 count) {
  if (!c->capacity) return file_write_at(c->file, offset, in, count);
  const u8* from = static_cast<const u8*>(in);
  u32 done = 0;
  while (done < count) {
    const u64 at = offset + done;
    CachePage* p = page(c, at >> c->page_shift);
    if (!p) return done ? done : kTransferFailed;
    const u32 pos = static_cast<u32>(at & (c->page_size - 1));
    u32 n = c->page_size - pos;
    if (n > count - done) n = count - done;
    std::memcpy(p->data + pos, from + done, n);
    // The dirty range also covers a gap of zeros before a write beyond the end.
    const u64 start = page_start(c, p->number);
    u32 lo = pos;
    if (c->end < start + pos) lo = c->end > start ? static_cast<u32>(c->end - start) : 0;
    page_mark_dirty(p, lo, pos + n);
    if (at + n > c->end) c->end = at + n;
    c->last = p;
    done += n;
  }
  return done;
}

bool page_cache_flush(PageCache* c) {
  if (!c->capacity) return true;
  // Slot order by page number: the table is walked in file order.
  for (u64 number = 0; number < c->slot_of_count; ++number) {
    const u32 s = c->slot_of[number];
    if (s && !write_back(c, &c->pages[s - 1])) return false;
  }
  return true;
}

void page_cache_forget_from(PageCache* c, u64 offset) {
  if (!c->capacity) return;
  for (u32 i = 0; i < c->capacity; ++i) {
    CachePage* p = &c->pages[i];
    if (!p->used) continue;
    const u64 start = page_start(c, p->number);
    if (start >= offset) {
      unlink(c, p);
      continue;
    }
    const u32 keep = offset - start < c->page_size ? static_cast<u32>(offset - start) : c->page_size;
    if (keep < c->page_size) std::memset(p->data + keep, 0, c->page_size - keep);
    if (p->dirty_hi > keep) p->dirty_hi = keep;
    if (p->dirty_lo >= p->dirty_hi) p->dirty_lo = p->dirty_hi = 0;
  }
  if (c->end > offset) c->end = offset;
  if (c->disk_end > offset) c->disk_end = offset;
}

void page_cache_reset(PageCache* c) {
  if (!c->capacity) return;
  for (u32 i = 0; i < c->capacity; ++i)
    if (c->pages[i].used) unlink(c, &c->pages[i]);
  const u64 size = file_size(c->file);
  c->end = c->disk_end = size == kNoFileSize ? 0 : size;
}

}  // namespace xbr
