// Index pages through the cache, the index lock, headers, and taking and
// freeing pages.
//
// Every page read is checked before it is used (ntx_page_sound): a page
// that cannot be walked is the corruption error, never a wild read.  An
// exclusive index keeps written pages in its cache until flush or close; a
// shared one writes them out before it gives the lock back, and drops its
// cache when the header shows that another process changed the file.
#include <cstring>
#include <initializer_list>

#include "console/error_output.h"
#include "core/idle.h"
#include "core/memory.h"
#include "platform/clock.h"
#include "rdd/ntx/ntx_area.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kLockAttempts = 1000;

bool page_offset_ok(const NtxIndex* x, u32 offset) {
  return offset >= kNtxPage && offset % kNtxPage == 0 && offset + static_cast<u64>(kNtxPage) <= x->fileEnd;
}

u64 rounded_size(Handle h) {
  const u64 size = file_size(h);
  if (size == kNoFileSize) return 0;
  return (size + kNtxPage - 1) / kNtxPage * kNtxPage;
}

bool is_checked(const NtxIndex* x, u32 offset) {
  const u32 n = offset / kNtxPage;
  return n / 8 < x->checkedBytes && (x->checked[n / 8] & (1u << (n % 8)));
}

void mark_checked(NtxIndex* x, u32 offset) {
  const u32 n = offset / kNtxPage;
  if (n / 8 >= x->checkedBytes) {
    u32 bytes = x->checkedBytes ? x->checkedBytes : 64;
    while (bytes <= n / 8) bytes *= 2;
    x->checked = static_cast<u8*>(mem_realloc(x->checked, bytes));
    std::memset(x->checked + x->checkedBytes, 0, bytes - x->checkedBytes);
    x->checkedBytes = bytes;
  }
  x->checked[n / 8] |= static_cast<u8>(1u << (n % 8));
}

}  // namespace

void forget_checked(NtxIndex* x) {
  if (x->checked) std::memset(x->checked, 0, x->checkedBytes);
}

u16 ntx_error(NtxArea* a, const NtxIndex* x, u16 gencode, u16 subcode, u16 flags, u16 oscode) {
  return dbf_error(a, gencode, subcode, flags, oscode, x ? x->fileName : a->tableName);
}

u16 ntx_corrupt(NtxArea* a, const NtxIndex* x) {
  const u16 status = ntx_error(a, x, 32, 1012);
  return status ? status : 1;
}

NtxIndex* alloc_index(u16 keySize) {
  auto* x = static_cast<NtxIndex*>(mem_alloc_zero(sizeof(NtxIndex)));
  x->file = platform::INVALID_HANDLE_VALUE;
  x->keyField = 0xFFFF;
  const u32 n = keySize + 1u;
  x->posKey = static_cast<u8*>(mem_alloc_zero(n));
  x->oldKey = static_cast<u8*>(mem_alloc_zero(n));
  x->newKey = static_cast<u8*>(mem_alloc_zero(n));
  x->topKey = static_cast<u8*>(mem_alloc_zero(n));
  x->bottomKey = static_cast<u8*>(mem_alloc_zero(n));
  return x;
}

void free_index(NtxIndex* x) {
  if (!x) return;
  if (x->file != platform::INVALID_HANDLE_VALUE) {
    if (x->lockDepth) file_lock(x->file, x->lockOffset, 1, 1);
    file_close(x->file);
  }
  page_cache_close(&x->cache);
  for (Item* it : {x->keyBlock, x->forBlock, x->topScope, x->bottomScope})
    if (it) pool_release(it);
  mem_free(x->posKey);
  mem_free(x->oldKey);
  mem_free(x->newKey);
  mem_free(x->topKey);
  mem_free(x->bottomKey);
  mem_free(x->fileName);
  mem_free(x->checked);
  mem_free(x);
}

u16 read_page(NtxArea* a, NtxIndex* x, u32 offset, u8* page) {
  if (!page_offset_ok(x, offset)) return ntx_corrupt(a, x);
  const u32 got = page_cache_read(&x->cache, offset, page, kNtxPage);
  if (got == kTransferFailed) {
    const u16 status = ntx_error(a, x, 23, 1010, 0, file_last_error());
    return status ? status : 1;
  }
  if (got != kNtxPage) return ntx_corrupt(a, x);
  // A page is checked once, not at every step through it.
  if (!is_checked(x, offset)) {
    if (!ntx_page_sound(page, x->h, x->fileEnd)) return ntx_corrupt(a, x);
    mark_checked(x, offset);
  }
  return 0;
}

u16 write_page(NtxArea* a, NtxIndex* x, u32 offset, const u8* page) {
  // What this process writes it laid out itself from checked pages.
  if (offset >= kNtxPage) mark_checked(x, offset);
  if (page_cache_write(&x->cache, offset, page, kNtxPage) != kNtxPage) {
    const u16 status = ntx_error(a, x, 24, 1011, 0, file_last_error());
    return status ? status : 1;
  }
  return 0;
}

u16 write_index_header(NtxArea* a, NtxIndex* x) {
  u8 bytes[12];
  ntx_format_short_header(x->h, bytes);
  if (file_write_at(x->file, 0, bytes, sizeof bytes) != sizeof bytes) {
    const u16 status = ntx_error(a, x, 24, 1011, 0, file_last_error());
    return status ? status : 1;
  }
  x->headerStale = 0;
  return 0;
}

u16 flush_index(NtxArea* a, NtxIndex* x) {
  if (x->readOnly) return 0;
  if (!page_cache_flush(&x->cache)) {
    const u16 status = ntx_error(a, x, 24, 1011, 0, file_last_error());
    return status ? status : 1;
  }
  return x->headerStale ? write_index_header(a, x) : 0;
}

u16 new_page(NtxArea* a, NtxIndex* x, u32* offset) {
  u8 page[kNtxPage];
  if (x->h.freeHead) {
    // The free list is checked like the tree: a link outside the file or
    // back to the page itself is corruption, not a page to hand out.
    const u32 at = x->h.freeHead;
    if (!page_offset_ok(x, at) || page_cache_read(&x->cache, at, page, kNtxPage) != kNtxPage)
      return ntx_corrupt(a, x);
    const u32 slot = ntx_slot(page, 0);
    if (slot + 4u > kNtxPage) return ntx_corrupt(a, x);
    const u32 next = ntx_u32(page + slot);
    // A free page holds no keys and is never the root; a link back to
    // itself or outside the file is a damaged list.
    if (ntx_count(page) != 0 || at == x->h.root || next == at || (next && !page_offset_ok(x, next)))
      return ntx_corrupt(a, x);
    x->h.freeHead = next;
    x->headerStale = 1;
    *offset = at;
  } else {
    *offset = static_cast<u32>(x->fileEnd);
    x->fileEnd += kNtxPage;
  }
  // Every child of a page taken again starts at 0.
  ntx_init_page(page, x->h.maximum, x->h.itemSize);
  return write_page(a, x, *offset, page);
}

u16 free_page(NtxArea* a, NtxIndex* x, u32 offset) {
  u8 page[kNtxPage];
  ntx_init_page(page, x->h.maximum, x->h.itemSize);
  ntx_put_u32(ntx_item(page, 0), x->h.freeHead);
  x->h.freeHead = offset;
  x->headerStale = 1;
  return write_page(a, x, offset, page);
}

u16 lock_index(NtxArea* a, NtxIndex* x) {
  if (!x->shared) return 0;
  if (x->lockDepth++ > 0) return 0;
  const bool alternate = (x->h.signature & NTX_SIG_ALT_LOCK) != 0;
  for (;;) {
    for (u16 attempt = 0; attempt < kLockAttempts; ++attempt) {
      if (file_lock(x->file, x->lockOffset, 1, 0)) {
        // Another process's change since we last looked makes the cached
        // pages and the position stale.  The counter alone may have come
        // round to the same value, so the file's size is compared too.
        u8 bytes[12];
        const u64 end = rounded_size(x->file);
        if (file_read_at(x->file, 0, bytes, sizeof bytes) != sizeof bytes) {
          unlock_index(a, x, false);
          return ntx_corrupt(a, x);
        }
        const u16 counter = static_cast<u16>(bytes[2] | (bytes[3] << 8));
        const u32 root = ntx_u32(bytes + 4), free_head = ntx_u32(bytes + 8);
        if (counter != x->h.counter || root != x->h.root || free_head != x->h.freeHead || end != x->fileEnd) {
          page_cache_reset(&x->cache);
          forget_checked(x);
          x->h.counter = counter;
          x->h.root = root;
          x->h.freeHead = free_head;
          x->fileEnd = end;
          x->depth = 0;
          if (!page_offset_ok(x, root)) {
            unlock_index(a, x, false);
            return ntx_corrupt(a, x);
          }
        }
        return 0;
      }
      if (alternate) dispatch_idle_event(EVENT_IDLE);
      platform::Sleep(1);
    }
    const u16 os = file_last_error();
    const bool os_error = os != 0 && os != platform::ERROR_LOCK_VIOLATION;
    const u16 status = ntx_error(a, x, 41, os_error ? 1031 : 1035, EF_CANRETRY, os_error ? os : 0);
    if (status != 1) {
      x->lockDepth = 0;
      return status ? status : 1;
    }
  }
}

u16 unlock_index(NtxArea* a, NtxIndex* x, bool changed) {
  if (!x->shared || x->lockDepth == 0) return 0;
  if (--x->lockDepth > 0) return 0;
  u16 status = 0;
  if (changed) {
    x->h.counter = static_cast<u16>(x->h.counter + 1);
    x->headerStale = 1;
  }
  // What changed reaches the file before another process may look.
  if (changed || x->headerStale) status = flush_index(a, x);
  if (!file_lock(x->file, x->lockOffset, 1, 1) && status == 0) {
    const u16 os = file_last_error();
    status = ntx_error(a, x, 41, os ? 1034 : 1038, 0, os);
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace xbr
