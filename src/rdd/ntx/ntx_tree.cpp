// The tree: the cursor walk in key order, inserting and removing keys, and
// counting them.
//
// Keys of child i of a page sort between the page's keys i − 1 and i; the
// rightmost child (item count) holds those after the last key.  Pages this
// system writes keep every leaf at one depth, but pages written elsewhere
// may mix 0 and non-zero children in one page, and a page may be empty; the
// walk copes with both: a child of 0 is an empty subtree.
//
// Splitting a full page divides its maximum + 1 keys: the first half stay,
// the key at position half moves up, the rest go to a new page.  Removing
// a key never merges pages; a page left without keys is freed (or, when it
// still has a child, replaced by that child).
#include <cstring>

#include "rdd/ntx/ntx_area.h"

namespace xbr {

namespace {

// One key of a page being rebuilt.
struct Entry {
  u32 child;
  u32 record;
  const u8* key;
};

void settle(NtxIndex* x, const u8* page, u16 pos) {
  x->stack[x->depth - 1].pos = pos;
  x->posRecord = ntx_record(page, pos);
  std::memcpy(x->posKey, ntx_key(page, pos), x->h.keySize);
}

// A page already on the path is a loop in the links.
u16 push(NtxArea* a, NtxIndex* x, u32 page, u16 pos) {
  bool loop = x->depth >= kNtxMaxDepth;
  for (u16 d = 0; d < x->depth && !loop; ++d) loop = x->stack[d].page == page;
  if (loop) {
    x->depth = 0;
    return ntx_corrupt(a, x);
  }
  x->stack[x->depth++] = {page, pos};
  return 0;
}

// From a child just finished, forward to the next key of an ancestor.
u16 up_forward(NtxArea* a, NtxIndex* x, bool* on) {
  u8 page[kNtxPage];
  --x->depth;
  while (x->depth > 0) {
    const CursorEntry& e = x->stack[x->depth - 1];
    if (u16 s = read_page(a, x, e.page, page)) return s;
    if (e.pos < ntx_count(page)) {
      settle(x, page, e.pos);
      *on = true;
      return 0;
    }
    --x->depth;
  }
  *on = false;
  return 0;
}

// From a child just finished, back to the key of an ancestor before it.
u16 up_backward(NtxArea* a, NtxIndex* x, bool* on) {
  u8 page[kNtxPage];
  --x->depth;
  while (x->depth > 0) {
    const CursorEntry& e = x->stack[x->depth - 1];
    if (e.pos > 0) {
      if (u16 s = read_page(a, x, e.page, page)) return s;
      if (e.pos - 1 < ntx_count(page)) {
        settle(x, page, static_cast<u16>(e.pos - 1));
        *on = true;
        return 0;
      }
    }
    --x->depth;
  }
  *on = false;
  return 0;
}

// The first key of the subtree at offset, pushed below the current path.
u16 enter_left(NtxArea* a, NtxIndex* x, u32 offset, bool* on) {
  u8 page[kNtxPage];
  for (;;) {
    if (u16 s = read_page(a, x, offset, page)) return s;
    if (u16 s = push(a, x, offset, 0)) return s;
    const u32 child = ntx_child(page, 0);
    if (child) {
      offset = child;
      continue;
    }
    if (ntx_count(page) > 0) {
      settle(x, page, 0);
      *on = true;
      return 0;
    }
    return up_forward(a, x, on);
  }
}

// The last key of the subtree at offset.
u16 enter_right(NtxArea* a, NtxIndex* x, u32 offset, bool* on) {
  u8 page[kNtxPage];
  for (;;) {
    if (u16 s = read_page(a, x, offset, page)) return s;
    const u16 count = ntx_count(page);
    if (u16 s = push(a, x, offset, count)) return s;
    const u32 child = ntx_child(page, count);
    if (child) {
      offset = child;
      continue;
    }
    if (count > 0) {
      settle(x, page, static_cast<u16>(count - 1));
      *on = true;
      return 0;
    }
    return up_backward(a, x, on);
  }
}

// First position in the page whose key is not below (or, after, above) key.
u16 bound(const NtxIndex* x, const u8* page, const u8* key, u32 length, bool after) {
  u32 lo = 0, hi = ntx_count(page);
  const bool desc = descending(x);
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    const int r = ntx_compare(ntx_key(page, mid), key, length, desc);
    if (r < 0 || (after && r == 0))
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<u16>(lo);
}

// A page laid out afresh from entries, with its rightmost child.
void lay_out(const NtxIndex* x, u8* page, const Entry* e, u32 n, u32 rightmost) {
  u8 keys[kNtxPage];
  // The entries may point into the page itself: copy their keys first.
  const u16 k = x->h.keySize;
  for (u32 i = 0; i < n; ++i) std::memcpy(keys + i * k, e[i].key, k);
  ntx_init_page(page, x->h.maximum, x->h.itemSize);
  for (u32 i = 0; i < n; ++i) {
    u8* item = ntx_item(page, i);
    ntx_put_u32(item, e[i].child);
    ntx_put_u32(item + 4, e[i].record);
    std::memcpy(item + 8, keys + i * k, k);
  }
  ntx_put_u32(ntx_item(page, n), rightmost);
  ntx_set_count(page, static_cast<u16>(n));
}

// The child pointer that led to the page at level d of the cursor (d ≥ 2,
// the root is level 1) set to `to` in its parent.
u16 repoint_parent(NtxArea* a, NtxIndex* x, u16 d, u32 to) {
  u8 page[kNtxPage];
  const CursorEntry& p = x->stack[d - 2];
  if (u16 s = read_page(a, x, p.page, page)) return s;
  ntx_put_u32(ntx_item(page, p.pos), to);
  return write_page(a, x, p.page, page);
}

u16 set_root(NtxArea* a, NtxIndex* x, u32 root) {
  x->h.root = root;
  x->headerStale = 1;
  // The header follows every change of the root at once.
  return x->shared ? 0 : write_index_header(a, x);
}

}  // namespace

u16 tree_first(NtxArea* a, NtxIndex* x, bool* on) {
  x->depth = 0;
  return enter_left(a, x, x->h.root, on);
}

u16 tree_last(NtxArea* a, NtxIndex* x, bool* on) {
  x->depth = 0;
  return enter_right(a, x, x->h.root, on);
}

u16 tree_seek(NtxArea* a, NtxIndex* x, const u8* key, u32 length, bool after, bool* on) {
  u8 page[kNtxPage];
  if (length > x->h.keySize) length = x->h.keySize;
  x->depth = 0;
  u32 offset = x->h.root;
  for (;;) {
    if (u16 s = read_page(a, x, offset, page)) return s;
    const u16 p = bound(x, page, key, length, after);
    if (u16 s = push(a, x, offset, p)) return s;
    const u32 child = ntx_child(page, p);
    if (child) {
      offset = child;
      continue;
    }
    if (p < ntx_count(page)) {
      settle(x, page, p);
      *on = true;
      return 0;
    }
    return up_forward(a, x, on);
  }
}

namespace {

u16 step_next(NtxArea* a, NtxIndex* x, bool* on);
u16 step_prev(NtxArea* a, NtxIndex* x, bool* on);

// A step that goes against the key order, as a page linked from two places
// makes it, is corruption: the walk must not meet keys twice.
u16 ordered_step(NtxArea* a, NtxIndex* x, bool* on, bool forward) {
  u8 before[kNtxMaxKey];
  const u16 k = x->h.keySize;
  std::memcpy(before, x->posKey, k);
  const u16 s = forward ? step_next(a, x, on) : step_prev(a, x, on);
  if (s == 0 && *on) {
    const int r = ntx_compare(x->posKey, before, k, descending(x));
    if (forward ? r < 0 : r > 0) {
      *on = false;
      x->depth = 0;
      return ntx_corrupt(a, x);
    }
  }
  return s;
}

u16 step_next(NtxArea* a, NtxIndex* x, bool* on) {
  u8 page[kNtxPage];
  *on = false;
  if (x->depth == 0) return 0;
  CursorEntry& top = x->stack[x->depth - 1];
  if (u16 s = read_page(a, x, top.page, page)) return s;
  const u16 count = ntx_count(page);
  if (top.pos >= count) return up_forward(a, x, on);
  top.pos = static_cast<u16>(top.pos + 1);
  const u32 child = ntx_child(page, top.pos);
  if (child) return enter_left(a, x, child, on);
  if (top.pos < count) {
    settle(x, page, top.pos);
    *on = true;
    return 0;
  }
  return up_forward(a, x, on);
}

u16 step_prev(NtxArea* a, NtxIndex* x, bool* on) {
  u8 page[kNtxPage];
  *on = false;
  if (x->depth == 0) return 0;
  CursorEntry& top = x->stack[x->depth - 1];
  if (u16 s = read_page(a, x, top.page, page)) return s;
  if (top.pos > ntx_count(page)) return ntx_corrupt(a, x);
  const u32 child = ntx_child(page, top.pos);
  if (child) return enter_right(a, x, child, on);
  if (top.pos > 0) {
    settle(x, page, static_cast<u16>(top.pos - 1));
    *on = true;
    return 0;
  }
  return up_backward(a, x, on);
}

}  // namespace

u16 tree_next(NtxArea* a, NtxIndex* x, bool* on) { return ordered_step(a, x, on, true); }
u16 tree_prev(NtxArea* a, NtxIndex* x, bool* on) { return ordered_step(a, x, on, false); }

u16 tree_find(NtxArea* a, NtxIndex* x, const u8* key, u32 record, bool* on) {
  const u16 k = x->h.keySize;
  bool at = false;
  if (u16 s = tree_seek(a, x, key, k, false, &at)) return s;
  // Only the keys equal to the record's key are looked at, and no more of
  // them than the file can hold: pages linked from two places may repeat
  // them.
  const u64 most = x->fileEnd / kNtxPage * (x->h.maximum + 1u);
  for (u64 seen = 0; at && ntx_compare(x->posKey, key, k, false) == 0; ++seen) {
    if (seen > most) return ntx_corrupt(a, x);
    if (x->posRecord == record) {
      *on = true;
      return 0;
    }
    if (u16 s = tree_next(a, x, &at)) return s;
  }
  *on = false;
  return 0;
}

u16 tree_insert(NtxArea* a, NtxIndex* x, const u8* key, u32 record) {
  u8 page[kNtxPage];
  const u16 k = x->h.keySize, max = x->h.maximum;
  // Down to the leaf position after the keys equal to this one.
  x->depth = 0;
  u32 offset = x->h.root;
  for (;;) {
    if (u16 s = read_page(a, x, offset, page)) return s;
    const u16 p = bound(x, page, key, k, true);
    if (u16 s = push(a, x, offset, p)) return s;
    const u32 child = ntx_child(page, p);
    if (!child) break;
    offset = child;
  }
  // Every page the splits need is taken before anything is written, so a
  // failure to get one leaves the tree as it was.
  u32 spare[kNtxMaxDepth + 1];
  u16 needed = 0;
  for (u16 d = x->depth; d > 0; --d) {
    if (u16 s = read_page(a, x, x->stack[d - 1].page, page)) return s;
    if (ntx_count(page) < max) break;
    ++needed;
    if (d == 1) ++needed;  // the new root
  }
  for (u16 i = 0; i < needed; ++i)
    if (u16 s = new_page(a, x, &spare[i])) return s;
  u16 used = 0;
  // Insert (key, record) with left child `left` at the top entry's position;
  // the child after it becomes `right`.  A full page splits and the middle
  // key goes one level up.
  u8 carried[kNtxMaxKey];
  std::memcpy(carried, key, k);
  u32 rec = record, left = 0, right = 0;
  for (u16 d = x->depth; d > 0; --d) {
    const CursorEntry e = x->stack[d - 1];
    if (u16 s = read_page(a, x, e.page, page)) return s;
    const u16 count = ntx_count(page);
    if (count < max) {
      ntx_insert_slot(page, e.pos);
      u8* item = ntx_item(page, e.pos);
      // In a leaf both children are 0; after a split below, the new key's
      // left child is the page that was split and the new page follows it.
      ntx_put_u32(item, left);
      ntx_put_u32(item + 4, rec);
      std::memcpy(item + 8, carried, k);
      if (left) ntx_put_u32(ntx_item(page, e.pos + 1u), right);
      ntx_set_count(page, static_cast<u16>(count + 1));
      x->depth = 0;
      return write_page(a, x, e.page, page);
    }
    // Split: the maximum + 1 keys in order, the new one at its position.
    Entry all[kNtxPage / 9 + 2];
    u8 mid_key[kNtxMaxKey];
    for (u16 i = 0, j = 0; i <= count; ++i) {
      if (i == e.pos) {
        all[j++] = {left, rec, carried};
        if (i == count) break;
      }
      if (i < count) all[j++] = {ntx_child(page, i), ntx_record(page, i), ntx_key(page, i)};
    }
    // The child that followed the position now follows the new key; the
    // new key's own left child is `left`.
    u32 rightmost = ntx_child(page, count);
    if (left) {
      if (e.pos < count)
        all[e.pos + 1].child = right;
      else
        rightmost = right;
    }
    const u16 half = static_cast<u16>(max / 2);
    const u32 fresh = spare[used++];
    u8 right_page[kNtxPage];
    // Copies out of `page` first: lay_out copies the keys before it writes.
    const Entry middle = all[half];
    std::memcpy(mid_key, middle.key, k);
    lay_out(x, right_page, all + half + 1, max - half, rightmost);
    lay_out(x, page, all, half, middle.child);
    if (u16 s = write_page(a, x, fresh, right_page)) return s;
    if (u16 s = write_page(a, x, e.page, page)) return s;
    std::memcpy(carried, mid_key, k);
    rec = middle.record;
    left = e.page;
    right = fresh;
    // Above the root: a new root holding the middle key.
    if (d == 1) {
      const u32 root = spare[used++];
      u8 top[kNtxPage];
      const Entry only = {left, rec, carried};
      lay_out(x, top, &only, 1, right);
      if (u16 s = write_page(a, x, root, top)) return s;
      x->depth = 0;
      return set_root(a, x, root);
    }
  }
  x->depth = 0;
  return 0;
}

u16 tree_delete(NtxArea* a, NtxIndex* x) {
  u8 page[kNtxPage];
  if (x->depth == 0) return 0;
  u16 d = x->depth;
  CursorEntry at = x->stack[d - 1];
  if (u16 s = read_page(a, x, at.page, page)) return s;
  if (at.pos >= ntx_count(page)) return ntx_corrupt(a, x);
  const u32 left = ntx_child(page, at.pos);
  const u32 next = ntx_child(page, at.pos + 1u);
  if (left && next) {
    // Both neighbouring children hold keys: the in-order predecessor, the
    // last key of the left subtree, takes this key's place and is removed
    // from its own page instead.
    u8 low[kNtxPage];
    u32 offset = left;
    for (;;) {
      if (u16 s = read_page(a, x, offset, low)) return s;
      const u16 count = ntx_count(low);
      if (u16 s = push(a, x, offset, count)) return s;
      const u32 child = ntx_child(low, count);
      if (!child) break;
      offset = child;
    }
    const u16 count = ntx_count(low);
    if (count == 0) {
      // An empty page at the end of the left subtree: let it go and try again.
      const u16 dd = x->depth;
      if (u16 s = repoint_parent(a, x, dd, 0)) return s;
      if (u16 s = free_page(a, x, offset)) return s;
      x->depth = d;
      return tree_delete(a, x);
    }
    u8* item = ntx_item(page, at.pos);
    ntx_put_u32(item + 4, ntx_record(low, count - 1u));
    std::memcpy(item + 8, ntx_key(low, count - 1u), x->h.keySize);
    if (u16 s = write_page(a, x, at.page, page)) return s;
    x->stack[x->depth - 1].pos = static_cast<u16>(count - 1);
    d = x->depth;
    at = x->stack[d - 1];
    std::memcpy(page, low, kNtxPage);
  }
  // The key at `at` now has at most one non-zero neighbouring child, which
  // survives in the place of the item after it.
  const u32 keep = ntx_child(page, at.pos) ? ntx_child(page, at.pos) : ntx_child(page, at.pos + 1u);
  ntx_put_u32(ntx_item(page, at.pos + 1u), keep);
  ntx_remove_slot(page, at.pos);
  const u16 count = static_cast<u16>(ntx_count(page) - 1);
  ntx_set_count(page, count);
  x->depth = 0;
  if (count > 0) return write_page(a, x, at.page, page);
  // A page without keys gives way to its only child, or to nothing.
  const u32 only = ntx_child(page, 0);
  if (d == 1) {
    if (!only) return write_page(a, x, at.page, page);  // the root stays, empty
    if (u16 s = free_page(a, x, at.page)) return s;
    return set_root(a, x, only);
  }
  x->depth = d;
  if (u16 s = repoint_parent(a, x, d, only)) return s;
  x->depth = 0;
  return free_page(a, x, at.page);
}

u16 tree_count(NtxArea* a, NtxIndex* x, u32* count) {
  // Depth-first over the pages with an explicit stack of pages to visit.
  u32 todo[kNtxMaxDepth * (kNtxPage / 9 + 2)];
  u32 n = 0, total = 0, visited = 0;
  const u64 pages = x->fileEnd / kNtxPage;
  todo[n++] = x->h.root;
  u8 page[kNtxPage];
  while (n > 0) {
    const u32 offset = todo[--n];
    // More visits than pages in the file: a loop in the links.
    if (++visited > pages) return ntx_corrupt(a, x);
    if (u16 s = read_page(a, x, offset, page)) return s;
    const u16 c = ntx_count(page);
    total += c;
    for (u16 i = 0; i <= c; ++i) {
      const u32 child = ntx_child(page, i);
      if (!child) continue;
      if (n >= sizeof todo / sizeof todo[0]) return ntx_corrupt(a, x);
      todo[n++] = child;
    }
  }
  *count = total;
  return 0;
}

u16 tree_reset(NtxArea* a, NtxIndex* x) {
  u8 page[kNtxPage];
  ntx_init_page(page, x->h.maximum, x->h.itemSize);
  const u32 at = static_cast<u32>(x->fileEnd);
  x->fileEnd += kNtxPage;
  if (u16 s = write_page(a, x, at, page)) return s;
  x->depth = 0;
  x->h.root = at;
  x->headerStale = 1;
  return 0;
}

}  // namespace xbr
