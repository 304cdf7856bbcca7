// The dynamic symbol table: one DynSymbol for every name the running program
// can call, assign or look up, found through a sorted index of names.
//
// The compiled modules bring 64-byte ModuleSymbol records (the symbol
// section, one module after another, each behind an all-zero header record).
// Linking merges their public names into the index, gives STATIC functions
// and INIT/EXIT procedures private symbols, and rewrites the last four bytes
// of every record to the 32-bit handle of its DynSymbol.  P-code names a
// symbol by its index within its module: record header + 64 * index.
//
// DynSymbols are carved from blocks of 128 and never move or die before
// shutdown; a handle is the symbol's ordinal (block * 128 + slot).
#pragma once

#include "core/types.h"

namespace xbr {

struct FieldRecord;  // a field of an open workarea carrying a symbol's name

// A callable: either native code, called with the Frame set up, or a p-code
// procedure (its first byte, its module's header record and the stack
// height the verifier found for it), which stands for the entry stub that
// calls the interpreter.
using NativeFn = void (*)();
struct ModuleSymbol;
struct Function {
  NativeFn native;
  const u8* code;
  const ModuleSymbol* module;
  u32 height;  // p-code: the most Items it keeps above its Frame's base
};

enum SymbolScope : u8 { SCOPE_PUBLIC = 0, SCOPE_STATIC = 1, SCOPE_INIT = 2, SCOPE_EXIT = 4 };

inline constexpr int kNameMax = 58;  // characters of a name; longer ones are cut

// Record of the symbol section; also the shape of a NameRecord.
struct ModuleSymbol {
  char name[59];    // upper case, zero-terminated; empty = header or padding
  u8 scope;         // SymbolScope
  u8 address[4];    // file: where the code defines the name (0 = reference);
                    // linked: the DynSymbol handle, little-endian
};
static_assert(sizeof(ModuleSymbol) == 64);
using NameRecord = ModuleSymbol;

struct DynSymbol {
  FieldRecord* fields;   // chain of fields of this name in open workareas
  u16 memvar;            // MemvarTable slot of the visible variable, 0 = none
  u16 area;              // alias workarea (A-K 1..11, M 0xFFFF); statics position
  u32 hash;              // name_hash of the name
  NameRecord* name;      // name->name is the text
  const Function* fn;    // null = none
  u32 handle;            // this symbol's own handle
};

inline constexpr u16 kMemvarAlias = 0xFFFF;

// Start-up: walks the symbol section (count records) with, for each record,
// the function its address names (null for a mere reference or padding).
void link_symbols(ModuleSymbol* section, u32 count, const Function* const* functions);
// The section as linked (for the first named symbol, and transient code).
ModuleSymbol* symbol_section();
u32 symbol_section_count();

DynSymbol* find_or_create(const char* text);
DynSymbol* find(const char* text);
DynSymbol* find_trimmed(const char* text, u32 length);
u32 name_hash(const char* name);
inline const char* symbol_name(const DynSymbol* s) { return s->name->name; }

// The blocks of DynSymbols, for handle lookup (symbols.cpp owns them).
struct SymbolBlocks {
  DynSymbol** blocks;  // block b holds handles b*128 .. b*128+127
  u32 count;           // DynSymbols handed out so far
};
extern SymbolBlocks symbol_blocks;

// Number of DynSymbols handed out; handles run from 0 to this minus one.
inline u32 symbol_count() { return symbol_blocks.count; }
// Null when the handle was never given out.
inline DynSymbol* symbol_at(u32 handle) {
  return handle < symbol_blocks.count ? symbol_blocks.blocks[handle >> 7] + (handle & 127) : nullptr;
}

// Symbol n of the module whose header record is `module`.
inline DynSymbol* module_symbol(const ModuleSymbol* module, u16 index) {
  return symbol_at(load_u32(module[index].address));
}

void release_symbols();

}  // namespace xbr
