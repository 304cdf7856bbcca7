// Orders: opening index files into the area's list, creating and
// rebuilding them, the creation conditions, choosing the controlling order,
// what orderInfo tells, and making a record's key.
//
// An index is accepted only when its header can be trusted, its key and
// FOR expressions compile, and its key evaluated on the phantom record is
// of the kind the header's size allows; otherwise it is the corruption
// error and nothing stays open.  A failed or abandoned creation removes the
// file it created.
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "core/national.h"
#include "core/symbols.h"
#include "errors/raise.h"
#include "rdd/ntx/ntx_area.h"
#include "values/api.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

// Every order operation meets in the area's order list and this one pending condition.
// ntx_order_condition fills it from call parameters, ntx_order_create reads it while building, and
// it is emptied after a build or a rebuild. Opening and creating both end by appending an index to
// the list and going to the top, so the record position held before is lost. Keys are made by
// eval_key and FOR results by eval_for, each for the area's current record, and evaluating a block
// replaces the area's result Item.
OrderCondition order_condition{};

void order_result_text(Item* out, const char* text) {
  // A caller that wants no answer passes null, so nothing is pushed and the value stack stays
  // balanced.
  if (!out) return;
  push_string(text, static_cast<u32>(std::strlen(text)));
  pop_into(*out);
}

void order_result_long(Item* out, i64 n) {
  if (out) set_long(*out, static_cast<i32>(n), 10);
}

// Anything that is not a string, number or date comes back as logical, NIL included, so
// key_encodable has to be asked first. Each caller here does that.
KeyKind key_kind_of(const Item& v) {
  if (v.type & MASK_STRING) return KEY_CHARACTER;
  if (v.type & MASK_NUMERIC) return KEY_NUMBER;
  return v.type == T_DATE ? KEY_DATE : KEY_LOGICAL;
}

bool key_encodable(const Item& v) {
  return (v.type & (MASK_STRING | MASK_NUMERIC)) || v.type == T_DATE || v.type == T_LOGICAL;
}

// number is written only for NUMBER and name only for NAME; name needs room for kNtxTagMax
// characters and the closing zero. Blanks at both ends are dropped, so "  city " gives "CITY", and
// a string of blanks gives NAME with an empty name.
OrderArgument read_order_argument(const Item* order, i32* number, char* name) {
  if (!order || order->type == T_NIL) return OrderArgument::NONE;
  if (order->type & MASK_NUMERIC) {
    *number = to_int32(*order);
    return OrderArgument::NUMBER;
  }
  if (!(order->type & MASK_STRING)) return OrderArgument::NO_ORDER;
  const char* t = string_text(*order);
  u32 n = order->length();
  while (n > 0 && t[n - 1] == ' ') --n;
  while (n > 0 && *t == ' ') ++t, --n;
  // A name that is too long is refused, not cut: cut to size, it could match the tag of a
  // different order.
  if (n > kNtxTagMax) return OrderArgument::NO_ORDER;
  UpperCopy(reinterpret_cast<u8*>(name), reinterpret_cast<const u8*>(t), n);
  name[n] = 0;
  return OrderArgument::NAME;
}

namespace {

constexpr u16 kNoFileName = 1006;

bool is_string(const Item* it) { return it && (it->type & MASK_STRING); }

// The order name a file gives: its name part, upper case, at most 10.
void tag_from_file(const char* file, char* tag) {
  // Drive, folder and extension play no part: "customer_by_name.ntx" gives the tag "CUSTOMER_B".
  // tag must hold kNtxTagMax characters and the closing zero.
  char name[SPLIT_PART_SIZE];
  split_path(file, nullptr, nullptr, name, nullptr);
  u32 n = static_cast<u32>(std::strlen(name));
  if (n > kNtxTagMax) n = kNtxTagMax;
  UpperCopy(reinterpret_cast<u8*>(tag), reinterpret_cast<const u8*>(name), n);
  tag[n] = 0;
}

// The field whose name the key text is, or 0xFFFF.
u16 single_field(WorkArea* wa, const char* text) {
  // Only a bare field name matches. "name " is trimmed and raised to "NAME" and can be found,
  // while "NAME+CITY" equals no field name and gives 0xFFFF, which sends eval_key to the key
  // block.
  char name[kNtxTextMax + 1];
  const char* t = SkipBlanks(text);
  u32 n = static_cast<u32>(std::strlen(t));
  while (n > 0 && t[n - 1] == ' ') --n;
  if (n == 0 || n > 10) return 0xFFFF;
  UpperCopy(reinterpret_cast<u8*>(name), reinterpret_cast<const u8*>(t), n);
  name[n] = 0;
  for (u16 i = 0; i < wa->fieldCount; ++i)
    if (std::strcmp(symbol_name(wa->fields[i].name), name) == 0) return i;
  return 0xFFFF;
}

// Compiles text in the area into a pool Item; null with *status on failure.
Item* compile_text(NtxArea* a, const char* text, u16* status) {
  char copy[kNtxTextMax + 1];
  std::strncpy(copy, text, kNtxTextMax);
  copy[kNtxTextMax] = 0;
  *status = a->methods->compile(a, copy);
  // A result that is not a block counts as failure even when compile reported success. The status
  // is then forced to 1, so a null return always comes with a nonzero status and callers may
  // return it as it is.
  if (*status != 0 || a->result->type != T_BLOCK) {
    if (*status == 0) *status = 1;
    return nullptr;
  }
  // The block gets its own pool Item because the next compile or evaluation overwrites a->result.
  // The caller owns it, and passes it on to an index or releases it.
  return pool_alloc(a->result);
}

// The key as the area's records make it, checked against the kind the
// index was made for.  On the phantom record at open, the first evaluation
// fixes the kind.
u16 check_key_value(NtxArea* a, NtxIndex* x, const Item& v) {
  // key_encodable comes first because key_kind_of calls every other type logical. A date key needs
  // exactly 8 bytes.
  if (!key_encodable(v) || key_kind_of(v) != x->keyKind || (x->keyKind == KEY_DATE && x->h.keySize != 8)) {
    const u16 status = ntx_error(a, x, 33, 1020);
    // The error call may return 0, yet the key is still unusable; 1 keeps the caller from going on
    // with it.
    return status ? status : 1;
  }
  return 0;
}

// Reads and checks the header of an opened index file; fills x.
u16 load_header(NtxArea* a, NtxIndex* x) {
  u8 bytes[kNtxHeaderBytes];
  const u64 size = file_size(x->file);
  const u32 got = file_read_at(x->file, 0, bytes, sizeof bytes);
  const char* why = nullptr;
  if (got == kTransferFailed || size == kNoFileSize || !ntx_parse_header(bytes, got, size, &x->h, &why))
    return ntx_corrupt(a, x);
  // Rounded up to whole pages: a file of two pages and one byte ends at three pages, so a partly
  // written last page is never taken for free space.
  x->fileEnd = (size + kNtxPage - 1) / kNtxPage * kNtxPage;
  // The file's own signature decides where its lock lies. When both lock bits are set, the
  // alternate offset wins.
  x->lockOffset = (x->h.signature & NTX_SIG_ALT_LOCK)    ? kNtxAltLockOffset
                  : (x->h.signature & NTX_SIG_HIGH_LOCK) ? kNtxHighLockOffset
                                                         : kNtxLockOffset;
  x->partial = (x->h.signature & NTX_SIG_PARTIAL) != 0;
  return 0;
}

// Makes the index the last order and, when none controlled, the current one.
void add_order(NtxArea* a, NtxIndex* x) {
  // Orders count from 1, because order 0 stands for record-number order; slot 0 of the array is
  // not used.
  a->orders[++a->orderCount] = x;
  if (a->order == 0) a->order = a->orderCount;
}

u16 close_orders(NtxArea* a) {
  u16 status = 0;
  // Every index is flushed and freed even after one fails, and the first failure is the one
  // returned. Counting down to 1 also ends properly with an unsigned counter.
  for (u16 i = a->orderCount; i >= 1; --i) {
    NtxIndex* x = a->orders[i];
    const u16 s = flush_index(a, x);
    if (status == 0) status = s;
    free_index(x);
    a->orders[i] = nullptr;
  }
  a->orderCount = 0;
  a->order = 0;
  return status;
}

}  // namespace

void clear_order_condition() {
  OrderCondition& c = order_condition;
  mem_free(c.forText);
  for (Item* it : {c.forBlock, c.whileBlock, c.evalBlock})
    if (it) pool_release(it);
  // The reset drops the pointers just released, so clearing twice in a row releases nothing twice.
  c = OrderCondition{};
}

// Writes exactly keySize bytes to out, for the record the area stands on. The caller must position
// the area first and must not use out when the status is nonzero.
u16 eval_key(NtxArea* a, NtxIndex* x, u8* out) {
  // A key that is one character field of the key's width is the field's
  // bytes as they stand in the record: no evaluation needed.
  if (x->keyField != 0xFFFF && x->keyKind == KEY_CHARACTER) {
    const FieldRecord& f = a->fields[x->keyField];
    if (f.type == T_STRING && f.len == x->h.keySize) {
      // The record has to be in the buffer before its bytes are copied, since a move may leave it
      // unread.
      if (u16 status = ensure_loaded(a)) return status;
      std::memcpy(out, a->buffer + a->fieldOffsets[x->keyField], x->h.keySize);
      return 0;
    }
  }
  if (u16 status = a->methods->evalBlock(a, x->keyBlock)) return status;
  // The kind is checked before the conversion, so that a key whose type changes from record to
  // record raises an error and does not enter the index in another form.
  if (u16 status = check_key_value(a, x, *a->result)) return status;
  ntx_key_from_item(*a->result, x->h.keySize, x->h.keyDec, out);
  return 0;
}

u16 eval_for(NtxArea* a, NtxIndex* x, bool* in) {
  *in = true;
  // Without a FOR block every record belongs to the index. On an error the flag stays true, so
  // callers must look at the status first.
  if (!x->forBlock) return 0;
  if (u16 status = a->methods->evalBlock(a, x->forBlock)) return status;
  if (a->result->type != T_LOGICAL) {
    const u16 status = ntx_error(a, x, 33, 1020);
    return status ? status : 1;
  }
  *in = a->result->v.u != 0;
  return 0;
}

// The header is read before the index is allocated, because the allocation needs the key size.
// Only an index that passed every check joins the list. It takes control only when no order
// controlled before.
u16 ntx_order_list_add(WorkArea* wa, OrderInfo* info) {
  NtxArea* a = ntx(wa);
  if (u16 status = wa->methods->goCold(wa)) return status;
  if (!info || !is_string(info->file)) return raise_argument("DBCMD", kNoFileName, 0);
  char* name = mem_strndup(string_text(*info->file), info->file->length());
  if (a->orderCount >= kMaxOrders) {
    const u16 status = dbf_error(a, 31, 1027, 0, 0, name);
    mem_free(name);
    return status ? status : 1;
  }
  // The index is opened the way the table is: shared with a shared table, closed to others with an
  // exclusive one, and writable only when the table is.
  u16 mode = FO_SEARCH | (a->shared ? FO_SHARED : FO_DENYREAD);
  if (!a->readOnly) mode |= FO_READWRITE;
  Handle h = platform::INVALID_HANDLE_VALUE;
  char* full = nullptr;
  u16 status = open_file(a, name, ".ntx", mode, 1003, &h, &full);
  mem_free(name);
  if (status != 0) {
    mem_free(full);
    return status;
  }
  // The header first, with a temporary index for the error report.
  NtxIndex probe{};
  // The probe only borrows the handle and the name. Until they pass to the allocated index, a
  // failure must close and free them by hand; afterwards free_index does it.
  probe.file = h;
  probe.fileName = full;
  status = load_header(a, &probe);
  if (status != 0) {
    file_close(h);
    mem_free(full);
    return status;
  }
  NtxIndex* x = alloc_index(probe.h.keySize);
  x->file = h;
  x->fileName = full;
  x->h = probe.h;
  x->fileEnd = probe.fileEnd;
  x->lockOffset = probe.lockOffset;
  x->partial = probe.partial;
  x->shared = a->shared != 0;
  x->readOnly = a->readOnly != 0;
  page_cache_open(&x->cache, h, kNtxPage, table_cache_bytes);
  if (x->h.tag[0])
    UpperCopy(reinterpret_cast<u8*>(x->tag), reinterpret_cast<const u8*>(x->h.tag), static_cast<u32>(std::strlen(x->h.tag)));
  else
    tag_from_file(full, x->tag);
  // The expressions must compile and the key must be of a kind the header
  // allows; anything else is a damaged or foreign index.
  x->keyBlock = compile_text(a, x->h.key, &status);
  if (x->keyBlock && x->h.forText[0]) {
    x->forBlock = compile_text(a, x->h.forText, &status);
  }
  // A FOR text that did not compile counts as corruption too; ignoring it would treat a
  // conditional index as one holding every record.
  if (x->keyBlock && (!x->h.forText[0] || x->forBlock)) {
    // The block is evaluated directly, not through eval_key, because eval_key compares the value
    // with keyKind, and keyKind is set only from this result.
    status = dbfntx_super.goTo(wa, 0);
    if (status == 0) status = a->methods->evalBlock(a, x->keyBlock);
    if (status == 0) {
      const Item& v = *a->result;
      const bool fits = key_encodable(v) && (key_kind_of(v) != KEY_DATE || x->h.keySize == 8);
      if (fits) x->keyKind = key_kind_of(v);
      else status = 1;
    }
    // Whatever went wrong, in moving, evaluating or matching the kind, is reported as the one
    // corruption error.
    if (status != 0) status = ntx_corrupt(a, x);
  } else {
    status = ntx_corrupt(a, x);
  }
  if (status != 0) {
    free_index(x);
    return status;
  }
  x->keyField = single_field(wa, x->h.key);
  add_order(a, x);
  return wa->methods->goTop(wa);
}

u16 ntx_order_list_clear(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  if (a->orderCount == 0) return 0;
  const u16 status = wa->methods->goCold(wa);
  // Closed even when the last record could not be written.
  const u16 s = close_orders(a);
  return status ? status : s;
}

u16 ntx_order_list_focus(WorkArea* wa, OrderInfo* info) {
  NtxArea* a = ntx(wa);
  NtxIndex* now = current_index(a);
  // The previous order's tag is handed back before anything changes, so the caller gets it even
  // when the request names no known order.
  order_result_text(info ? info->result : nullptr, now ? now->tag : "");
  if (!info) return 0;
  bool given = false;
  u16 n = resolve_order(a, info->order, &given);
  // Here the number 0 selects record-number order, where elsewhere it
  // names the current order.
  if (given && (info->order->type & MASK_NUMERIC) && to_int32(*info->order) == 0) n = 0;
  // An order that is not found leaves the present one in control and is not an error.
  if (!given || n == 0xFFFF || n == a->order) return 0;
  if (u16 status = wa->methods->goCold(wa)) return status;
  // Dropping the cursor of both the old and the new order makes the next skip look up the current
  // record's key again. The record itself does not move.
  if (now) now->depth = 0;
  a->order = n;
  if (NtxIndex* x = current_index(a)) x->depth = 0;
  return 0;
}

u16 ntx_order_condition(WorkArea*, void*) {
  clear_order_condition();
  OrderCondition& c = order_condition;
  const u16 count = par_count();
  // Parameters that were not passed read as null, and so become no block, false or 0 below.
  auto arg = [&](int n) -> Item* { return n <= count ? par_item(n) : nullptr; };
  auto logical = [&](int n) { Item* it = arg(n); return it && it->type == T_LOGICAL && it->v.u; };
  // The condition outlives this call, so it keeps its own pool Item of each block until
  // clear_order_condition releases it.
  auto block = [&](int n) -> Item* {
    Item* it = arg(n);
    return it && it->type == T_BLOCK ? pool_alloc(it) : nullptr;
  };
  auto number = [&](int n, bool* given) -> i32 {
    Item* it = arg(n);
    *given = it && (it->type & MASK_NUMERIC);
    return *given ? to_int32(*it) : 0;
  };
  if (Item* f = arg(1); is_string(f) && f->length() > 0) c.forText = mem_strndup(string_text(*f), f->length());
  c.forBlock = block(2);
  c.all = logical(3);
  c.whileBlock = block(4);
  c.evalBlock = block(5);
  bool step_given, start_given, next_given, record_given;
  c.step = number(6, &step_given);
  if (c.step < 0) c.step = 0;
  c.start = number(7, &start_given);
  c.next = number(8, &next_given);
  if (c.next < 0) c.next = 0;
  c.record = number(9, &record_given);
  if (c.record < 0) c.record = 0;
  c.rest = logical(10);
  c.descend = logical(11);
  c.active = c.forText || c.forBlock || c.evalBlock || c.all || c.rest || c.descend || next_given || record_given;
  // Only conditions that limit which records are visited make the index partial. A next count of
  // 50 does; a next count of 0 makes the condition active but not partial, and so does a FOR
  // alone.
  c.partial = c.active && (c.all || c.whileBlock || c.next > 0 || c.record > 0 || c.rest);
  return 0;
}

u16 ntx_order_create(WorkArea* wa, OrderCreateInfo* info) {
  NtxArea* a = ntx(wa);
  if (!info || !info->fileName || !info->fileName[0]) return raise_argument("DBCMD", kNoFileName, 0);
  if (a->readOnly) return dbf_error(a, 39, 1025, 0, 0, a->tableName);
  if (u16 status = wa->methods->goCold(wa)) return status;
  // This is a reference to the shared condition, not a copy, so the condition may be cleared only
  // after the build has used it.
  const OrderCondition& c = order_condition;
  // A full build first closes the orders that are open; a partial one keeps them, and the new
  // index is added behind them.
  if (!c.partial)
    if (u16 status = ntx_order_list_clear(wa)) return status;
  u16 status = 0;
  // The key block, and its value on the phantom record for the key's size.
  Item* key_block = nullptr;
  const char* key_text = is_string(info->keyText) ? string_text(*info->keyText) : "";
  const u32 key_text_len = is_string(info->keyText) ? info->keyText->length() : 0;
  // The header holds a key or FOR text of at most 255 characters; a longer
  // one would be cut to another expression when the index is opened again.
  const bool for_too_long = c.forText && std::strlen(c.forText) > kNtxTextMax - 1;
  if (key_text_len > kNtxTextMax - 1 || for_too_long) {
    const u16 status = dbf_error(a, 1, 1027, 0, 0, info->fileName);
    return status ? status : 1;
  }
  char key_copy[kNtxTextMax + 1];
  const u32 kn = key_text_len;
  std::memcpy(key_copy, key_text, kn);
  key_copy[kn] = 0;
  // A ready block saves compiling, but the header still stores the text, and the text is what gets
  // compiled when the file is opened later. Both must therefore make the same key.
  if (info->keyBlock && info->keyBlock->type == T_BLOCK) {
    key_block = pool_alloc(info->keyBlock);
  } else {
    key_block = compile_text(a, key_copy, &status);
    if (!key_block) return status;
  }
  status = dbfntx_super.goTo(wa, 0);
  if (status == 0) status = a->methods->evalBlock(a, key_block);
  if (status != 0) {
    pool_release(key_block);
    return status;
  }
  const Item v = *a->result;
  u16 key_size = 0, key_dec = 0;
  if (!key_encodable(v)) {
    pool_release(key_block);
    status = dbf_error(a, 33, 1020, 0, 0, info->fileName);
    return status ? status : 1;
  }
  // The value on the phantom record fixes the size for the whole index, and character and number
  // keys are cut to kNtxMaxKey.
  switch (key_kind_of(v)) {
    case KEY_CHARACTER: key_size = static_cast<u16>(v.length() > kNtxMaxKey ? kNtxMaxKey : v.length()); break;
    case KEY_DATE: key_size = 8; break;
    case KEY_LOGICAL: key_size = 1; break;
    case KEY_NUMBER:
      key_size = v.width > kNtxMaxKey ? kNtxMaxKey : v.width;
      key_dec = v.type == T_DOUBLE ? v.decimals : 0;
      // Decimals must leave room for a digit and the point: width 5 with 5 decimals becomes 3
      // decimals. A width of 1 or 2 leaves none.
      if (key_dec >= key_size) key_dec = key_size > 1 ? static_cast<u16>(key_size - 2) : 0;
      break;
  }
  // A character key that is empty on the phantom record ends here, as an index needs at least one
  // byte of key.
  if (key_size == 0) {
    pool_release(key_block);
    status = dbf_error(a, 34, 1026, 0, 0, info->fileName);
    return status ? status : 1;
  }
  NtxIndex* x = alloc_index(key_size);
  // From here on the index owns the key block, so the failure paths below free the index and do
  // not release the block themselves.
  x->keyBlock = key_block;
  x->keyKind = key_kind_of(v);
  x->shared = a->shared != 0;
  x->partial = c.partial != 0;
  if (c.forBlock) {
    // The index takes its own Item, because the condition's block is released when the condition
    // is cleared after the build.
    x->forBlock = pool_alloc(c.forBlock);
  } else if (c.forText && c.forText[0]) {
    x->forBlock = compile_text(a, c.forText, &status);
    if (!x->forBlock) {
      free_index(x);
      return status;
    }
  }
  NtxHeader& h = x->h;
  h.keySize = key_size;
  h.keyDec = key_dec;
  // In the NTX format each item carries a 4-byte page offset and a 4-byte record number before its
  // key, so a 10-byte key makes an 18-byte item.
  h.itemSize = static_cast<u16>(key_size + 8);
  h.half = ntx_half_for(key_size);
  h.maximum = static_cast<u16>(2 * h.half);
  h.counter = 1;
  // Page 0 is the header, so the root starts on the page after it.
  h.root = kNtxPage;
  h.unique = info->unique != 0;
  h.descending = c.descend != 0;
  h.signature = NTX_SIG_BASE;
  // The partial bit is what load_header reads back at the next open; it keeps update_index from
  // treating a missing old key as an error.
  if (x->forBlock || h.descending || x->partial) h.signature |= NTX_SIG_CONDITION;
  if (x->partial) h.signature |= NTX_SIG_PARTIAL;
  std::memcpy(h.key, key_copy, kn + 1);
  if (c.forText) {
    const u32 fn = static_cast<u32>(std::strlen(c.forText));
    const u32 m = fn < kNtxTextMax - 1 ? fn : kNtxTextMax - 1;
    std::memcpy(h.forText, c.forText, m);
    h.forText[m] = 0;
  }
  if (info->orderName && info->orderName[0]) {
    const u32 n = static_cast<u32>(strnlen(info->orderName, kNtxTagMax));
    UpperCopy(reinterpret_cast<u8*>(h.tag), reinterpret_cast<const u8*>(info->orderName), n);
    h.tag[n] = 0;
  }
  // The new file is this process's alone until it is built.
  status = open_file(a, info->fileName, ".ntx", FO_SEARCH | FO_CREATE | FO_READWRITE, 1006, &x->file, &x->fileName);
  if (status != 0) {
    free_index(x);
    return status;
  }
  // The new signature carries neither of the other lock bits, so this is the same offset
  // load_header will choose when the file is opened again.
  x->lockOffset = kNtxLockOffset;
  if (h.tag[0]) std::memcpy(x->tag, h.tag, sizeof h.tag);
  else tag_from_file(x->fileName, x->tag);
  x->keyField = single_field(wa, h.key);
  page_cache_open(&x->cache, x->file, kNtxPage, table_cache_bytes);
  u8 page[kNtxPage];
  ntx_format_header(h, page);
  x->fileEnd = kNtxPage;
  status = write_page(a, x, 0, page);
  // Other processes must not change the table while its keys are read.
  bool took_file_lock = false;
  // An exclusive table, or a file lock already held, keeps others out, so only the remaining case
  // takes a lock.
  if (status == 0 && a->shared && !a->fileLocked) {
    LockInfo lock{0, 3, 0};
    status = wa->methods->lock(wa, &lock);
    // A refused lock is not a failed call: the status is 0 and only lock.result tells. It has to
    // become a nonzero status, or the build would go ahead unprotected.
    if (status == 0 && !lock.result) {
      status = ntx_error(a, x, 41, 1035);
      if (status == 0) status = 1;
    }
    // Set only when the lock was taken here, so a file lock the user already held is not released
    // at the end.
    took_file_lock = status == 0;
  }
  // Built with no sharing of its own: the index is written as if exclusive.
  const u8 shared = x->shared;
  x->shared = 0;
  if (status == 0) status = build_index(a, x, &c);
  x->shared = shared;
  if (status == 0) {
    // The header is written a second time because building may have changed values it holds, such
    // as the root.
    ntx_format_header(h, page);
    status = write_page(a, x, 0, page);
    x->headerStale = 0;
  }
  if (status == 0) status = flush_index(a, x);
  if (took_file_lock) wa->methods->unLock(wa, 0);
  clear_order_condition();
  if (status != 0) {
    // Nothing half-built stays behind.
    char* doomed = mem_strndup(x->fileName, static_cast<u32>(std::strlen(x->fileName)));
    // The name is copied first because free_index gives up the index's own, and the file is closed
    // before it is deleted, as Windows refuses to delete a file held open without delete sharing.
    free_index(x);
    file_delete(doomed);
    mem_free(doomed);
    return status;
  }
  add_order(a, x);
  // A new order always takes control, whereas add_order alone would leave an earlier one in
  // charge.
  a->order = a->orderCount;
  x->depth = 0;
  return wa->methods->goTop(wa);
}

u16 ntx_order_list_rebuild(WorkArea* wa) {
  NtxArea* a = ntx(wa);
  // Each file is emptied and filled again in place, so nobody else may be using it. ntx_pack and
  // ntx_zap rely on this after changing the records.
  if (a->shared) return dbf_error(a, 37, 1023, 0, 0, a->tableName);
  if (a->readOnly) return dbf_error(a, 39, 1025, 0, 0, a->tableName);
  if (u16 status = wa->methods->goCold(wa)) return status;
  for (u16 i = 1; i <= a->orderCount; ++i) {
    NtxIndex* x = a->orders[i];
    // Cached pages past the header must go before the file is cut, or old tree pages could be read
    // in place of the new ones.
    page_cache_forget_from(&x->cache, kNtxPage);
    forget_checked(x);
    if (!file_set_size(x->file, kNtxPage)) {
      const u16 status = ntx_error(a, x, 24, 1011, 0, file_last_error());
      return status ? status : 1;
    }
    x->fileEnd = kNtxPage;
    x->h.freeHead = 0;
    x->h.root = kNtxPage;
    x->depth = 0;
    // The remembered old key belongs to the records as they were. After a pack the same number may
    // be another record, so ntx_go_hot has to compute the key afresh.
    x->oldRecord = 0;
    x->headerStale = 1;
    // No condition is passed, so limits given for a later creation do not cut down a rebuilt
    // index.
    if (u16 status = build_index(a, x, nullptr)) return status;
    if (u16 status = flush_index(a, x)) return status;
  }
  clear_order_condition();
  return wa->methods->goTop(wa);
}

u16 ntx_order_info(WorkArea* wa, u16 what, OrderInfo* info) {
  NtxArea* a = ntx(wa);
  Item* out = info ? info->result : nullptr;
  bool given = false;
  const u16 n = resolve_order(a, info ? info->order : nullptr, &given);
  // With no controlling order x is null, and the answers below are then empty, 0, false or NIL and
  // not an error.
  NtxIndex* x = n >= 1 && n <= a->orderCount ? a->orders[n] : nullptr;
  switch (what) {
    case 1: order_result_text(out, x ? x->h.forText : ""); return 0;
    case 2: order_result_text(out, x ? x->h.key : ""); return 0;
    case 3: {
      // A number in the result Item asks for a move, not an answer: 3 goes to the third key within
      // the scopes. Zero and negative numbers reach go_key_position as 0, which lands on the
      // phantom record.
      if (out && (out->type & MASK_NUMERIC) && x) {
        const u32 k = static_cast<u32>(to_int32(*out) > 0 ? to_int32(*out) : 0);
        set_nil(*out);
        return go_key_position(a, x, k);
      }
      u32 pos = 0;
      if (x)
        if (u16 status = key_position(a, x, &pos)) return status;
      order_result_long(out, pos);
      return 0;
    }
    case 5: order_result_text(out, x ? x->tag : ""); return 0;
    case 6: order_result_long(out, x ? n : 0); return 0;
    case 7: order_result_text(out, x ? x->fileName : ""); return 0;
    case 8: order_result_text(out, ".ntx"); return 0;
    case 9: order_result_long(out, a->orderCount); return 0;
    case 10: if (out) set_logical(*out, x && x->h.unique); return 0;
    case 11: if (out) set_logical(*out, x && x->h.descending); return 0;
    case 26: {
      u32 count = 0;
      if (x)
        if (u16 status = key_count(a, x, &count)) return status;
      order_result_long(out, count);
      return 0;
    }
    case 39:
    case 40:
    case 41:
    case 42: {
      // 39 and 41 concern the top scope, 40 and 42 the bottom one.
      const u16 which = (what == 39 || what == 41) ? 0 : 1;
      if (!x) {
        if (out) set_nil(*out);
        return 0;
      }
      Item* old = which == 0 ? x->topScope : x->bottomScope;
      Item value{};
      const bool setting = what <= 40 && out && out->type != T_NIL;
      // The same Item brings the new scope in and carries the old one out, so the new value is
      // saved before it is overwritten. For 41 and 42 nothing is saved, and set_scope then clears
      // the scope.
      if (setting) value = *out;
      if (out) {
        if (old) *out = *old;
        else set_nil(*out);
      }
      return set_scope(a, x, which, setting ? &value : nullptr);
    }
    default:
      if (out) set_nil(*out);
      return 0;
  }
}

}  // namespace xbr
