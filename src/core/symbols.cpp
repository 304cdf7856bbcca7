// The dynamic symbol table: DynSymbols, the NameIndex that finds them by
// name, and the linking of the compiled modules' symbol section.
//
// Storage:
//   - DynSymbols come from zero-filled blocks of 128; block b holds the
//     handles b*128 .. b*128+127 and is listed in symbol_blocks.
//   - Names first met at run time get a NameRecord (64 bytes, the shape of a
//     ModuleSymbol) from zero-filled blocks of 128; linked module records
//     serve as NameRecords for the names of the section.
//   - Every block of either kind is also on one block list, which shutdown
//     walks to free them.  DynSymbols never move and are never freed alone.
//   - The NameIndex is an array of NameRecord pointers sorted by name in
//     unsigned byte order, terminator included.
// A linked record's last four bytes hold its DynSymbol's handle,
// little-endian.

#include "core/symbols.h"

#include <algorithm>
#include <cstring>

#include "core/init_exit.h"
#include "core/memory.h"
#include "core/national.h"

namespace xbr {

SymbolBlocks symbol_blocks;

namespace {

constexpr u32 kBlockEntries = 128;
constexpr u32 kIndexGrowth = 128;

struct BlockList {
  void** blocks;
  u32 count;
  u32 capacity;
};

struct SymbolTable {
  // The NameIndex.  Its count and capacity are 32-bit: as 16-bit numbers
  // they would wrap once a program had created 65,535 names.
  NameRecord** index;
  u32 index_count;
  u32 index_capacity;

  BlockList all_blocks;     // every DynSymbol and NameRecord block
  u32 symbol_block_slots;   // capacity of symbol_blocks.blocks
  NameRecord* record_block; // current run-time NameRecord block
  u32 records_used;         // records taken from it (128 = used up)

  ModuleSymbol* section;
  u32 section_count;
};

SymbolTable table;

// 4, then +4 while below 9, +16 while below 65, a quarter more beyond.
u32 grown_capacity(u32 capacity) {
  if (capacity == 0) return 4;
  if (capacity < 9) return capacity + 4;
  if (capacity < 65) return capacity + 16;
  return capacity + capacity / 4;
}

void* grow_array(void* array, u32 count, u32& capacity, u32 entry_size) {
  if (count < capacity) return array;
  capacity = grown_capacity(capacity);
  return mem_realloc(array, capacity * entry_size);
}

void* new_block(u32 size) {
  void* block = mem_alloc_zero(size);
  BlockList& list = table.all_blocks;
  list.blocks = static_cast<void**>(grow_array(list.blocks, list.count, list.capacity, sizeof(void*)));
  list.blocks[list.count++] = block;
  return block;
}

// The standard CRC-32 table of the reflected polynomial.
struct CrcTable {
  u32 entry[256];
  constexpr CrcTable() : entry() {
    for (u32 n = 0; n < 256; ++n) {
      u32 c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[n] = c;
    }
  }
};
constexpr CrcTable kCrc;

DynSymbol* new_symbol(NameRecord* record, const Function* fn) {
  const u32 handle = symbol_blocks.count;
  const u32 slot = handle % kBlockEntries;
  if (slot == 0) {
    const u32 block = handle / kBlockEntries;
    symbol_blocks.blocks = static_cast<DynSymbol**>(
        grow_array(symbol_blocks.blocks, block, table.symbol_block_slots, sizeof(DynSymbol*)));
    symbol_blocks.blocks[block] = static_cast<DynSymbol*>(new_block(kBlockEntries * sizeof(DynSymbol)));
  }
  DynSymbol* s = symbol_blocks.blocks[handle / kBlockEntries] + slot;
  s->name = record;
  s->fn = fn;
  s->hash = name_hash(record->name);
  s->handle = handle;
  symbol_blocks.count = handle + 1;
  return s;
}

NameRecord* new_record() {
  if (!table.record_block || table.records_used == kBlockEntries) {
    table.record_block = static_cast<NameRecord*>(new_block(kBlockEntries * sizeof(NameRecord)));
    table.records_used = 0;
  }
  return table.record_block + table.records_used++;
}

DynSymbol* symbol_of(const NameRecord* record) { return symbol_at(load_u32(record->address)); }

// Binary search for a zero-terminated name of `length` characters.  Returns
// true with its position when found; otherwise the insertion position.
bool search(const char* name, u32 length, u32& position) {
  u32 lo = 0;
  u32 hi = table.index_count;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    const int r = std::memcmp(name, table.index[mid]->name, length + 1);
    if (r == 0) {
      position = mid;
      return true;
    }
    if (r < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  position = lo;
  return false;
}

void insert(NameRecord* record, u32 position) {
  if (table.index_count == table.index_capacity) {
    table.index_capacity += kIndexGrowth;
    table.index = static_cast<NameRecord**>(mem_realloc(table.index, table.index_capacity * sizeof(NameRecord*)));
  }
  std::memmove(table.index + position + 1, table.index + position,
               (table.index_count - position) * sizeof(NameRecord*));
  table.index[position] = record;
  ++table.index_count;
}

DynSymbol* lookup(const char* name, u32 length) {
  u32 position;
  return search(name, length, position) ? symbol_of(table.index[position]) : nullptr;
}

// Upper-cases n characters into name (kNameMax + 1 bytes) and terminates it.
void upper_name(char* name, const char* text, u32 n) {
  UpperCopy(reinterpret_cast<u8*>(name), reinterpret_cast<const u8*>(text), n);
  name[n] = 0;
}

}  // namespace

u32 name_hash(const char* name) {
  u32 crc = 0xFFFFFFFFu;  // no final complement
  for (const u8* p = reinterpret_cast<const u8*>(name); *p; ++p) crc = kCrc.entry[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

void link_symbols(ModuleSymbol* section, u32 count, const Function* const* functions) {
  table.section = section;
  table.section_count = count;

  u32 named = 0;
  for (u32 i = 0; i < count; ++i) {
    if (section[i].name[0]) ++named;
  }
  if (table.index_count + named > table.index_capacity) {
    table.index_capacity = table.index_count + named;
    table.index = static_cast<NameRecord**>(mem_realloc(table.index, table.index_capacity * sizeof(NameRecord*)));
  }

  // Private names get their symbols in section order (the order INIT and
  // EXIT procedures run in).  Public names are sorted once and merged into
  // the index, so that linking costs n log n however the names are ordered.
  struct Public {
    ModuleSymbol* record;
    u32 length;
    const Function* fn;
  };
  Public* publics = named ? static_cast<Public*>(mem_alloc(named * sizeof(Public))) : nullptr;
  u32 public_count = 0;
  for (u32 i = 0; i < count; ++i) {
    ModuleSymbol& record = section[i];
    if (!record.name[0]) continue;  // module header or padding
    const Function* a = functions ? functions[i] : nullptr;
    if (record.scope != SCOPE_PUBLIC) {
      // Visible only through its own module's records: not in the index.
      DynSymbol* s = new_symbol(&record, a);
      if (record.scope == SCOPE_INIT) add_init_procedure(s);
      if (record.scope == SCOPE_EXIT) add_exit_procedure(s);
      store_u32(record.address, s->handle);
    } else {
      publics[public_count++] = {&record, static_cast<u32>(strnlen(record.name, sizeof record.name - 1)), a};
    }
  }
  // Equal names keep their section order, so that a later definition wins.
  std::stable_sort(publics, publics + public_count, [](const Public& a, const Public& b) {
    return std::memcmp(a.record->name, b.record->name, std::min(a.length, b.length) + 1) < 0;
  });
  NameRecord** added = public_count ? static_cast<NameRecord**>(mem_alloc(public_count * sizeof(NameRecord*))) : nullptr;
  u32 added_count = 0;
  for (u32 i = 0; i < public_count;) {
    u32 j = i;
    u32 position;
    DynSymbol* s;
    if (search(publics[i].record->name, publics[i].length, position)) {
      s = symbol_of(table.index[position]);
    } else {
      s = new_symbol(publics[i].record, nullptr);
      added[added_count++] = publics[i].record;
    }
    for (; j < public_count && publics[j].length == publics[i].length &&
           std::memcmp(publics[j].record->name, publics[i].record->name, publics[i].length) == 0;
         ++j) {
      if (publics[j].fn) s->fn = publics[j].fn;  // a later definition wins; a reference changes nothing
      store_u32(publics[j].record->address, s->handle);
    }
    i = j;
  }
  // Merge the new names (sorted) into the index from its end backwards.
  u32 from = table.index_count, add = added_count, to = table.index_count + added_count;
  while (add > 0) {
    if (from > 0 && std::strcmp(table.index[from - 1]->name, added[add - 1]->name) > 0) {
      table.index[--to] = table.index[--from];
    } else {
      table.index[--to] = added[--add];
    }
  }
  table.index_count += added_count;
  if (added) mem_free(added);
  if (publics) mem_free(publics);

  char alias[2] = {0, 0};
  for (u16 area = 1; area <= 11; ++area) {
    alias[0] = static_cast<char>('A' + area - 1);
    find_or_create(alias)->area = area;
  }
  find_or_create("M")->area = kMemvarAlias;
}

ModuleSymbol* symbol_section() { return table.section; }
u32 symbol_section_count() { return table.section_count; }

DynSymbol* find_or_create(const char* text) {
  text = SkipBlanks(text);
  u32 n = 0;
  while (n < static_cast<u32>(kNameMax) && text[n] && text[n] != ' ') ++n;
  char name[kNameMax + 1];
  upper_name(name, text, n);

  u32 position;
  if (search(name, n, position)) return symbol_of(table.index[position]);

  NameRecord* record = new_record();
  std::memcpy(record->name, name, n + 1);
  insert(record, position);
  DynSymbol* s = new_symbol(record, nullptr);
  store_u32(record->address, s->handle);
  return s;
}

DynSymbol* find(const char* text) {
  const u32 n = static_cast<u32>(strnlen(text, kNameMax));
  char name[kNameMax + 1];
  upper_name(name, text, n);
  return lookup(name, n);
}

DynSymbol* find_trimmed(const char* text, u32 length) {
  u32 end = length < static_cast<u32>(kNameMax) ? length : static_cast<u32>(kNameMax);
  u32 start = 0;
  while (start < end && text[start] == ' ') ++start;
  while (end > start && text[end - 1] == ' ') --end;
  char name[kNameMax + 1];
  upper_name(name, text + start, end - start);
  return lookup(name, end - start);
}

void release_symbols() {
  for (u32 i = 0; i < table.all_blocks.count; ++i) mem_free(table.all_blocks.blocks[i]);
  if (table.all_blocks.blocks) mem_free(table.all_blocks.blocks);
  if (table.index) mem_free(table.index);
  if (symbol_blocks.blocks) mem_free(symbol_blocks.blocks);
  table = SymbolTable{};
  symbol_blocks = SymbolBlocks{};
}

}  // namespace xbr
