// Module files: compiled p-code with its symbol section (docs/module-format.md).
//
//   offset 0   "XBRM"
//   offset 4   u16 version (1)
//   offset 6   u16 module count m
//   offset 8   u32 record count r (all modules, header records included)
//   offset 12  u32 code size c
//   offset 16  r x 64 bytes: the symbol section, module after module, each
//              module's records behind its all-zero header record
//   then       m x 8 bytes: {u32 index of the module's header record,
//              u32 records of the module, its header included}
//   then       c bytes: the code area (procedures, codeblock bodies inline)
//
// A record's address field holds the file offset of the first byte of the
// procedure that defines the name, inside the code area, or 0 for a name the
// module only refers to.  A name beginning with "_V" names a data block (a
// driver's name texts and method overrides) instead of a procedure: its
// bytes run to the next defined address or the end of the code area and are
// never decoded.  The loader checks everything a malformed file could
// get wrong before any of it runs.
#pragma once

#include <string>
#include <vector>

#include "core/symbols.h"
#include "core/types.h"

namespace xbr {

inline constexpr u16 kModuleFileVersion = 1;
inline constexpr u32 kModuleFileHeader = 16;
inline constexpr u32 kModuleTableEntry = 8;

// True for the names of data blocks ("_VDBF"), whose address is not code.
inline bool is_data_name(const char* name) { return name[0] == '_' && name[1] == 'V'; }

// What the assembler produces and the writer serialises.
struct ModuleDef {
  struct Symbol {
    std::string name;   // upper case, at most 58 characters, Windows-1252
    u8 scope;           // SymbolScope
    i64 code_offset;    // offset in the code area of its procedure, -1 = reference
  };
  std::vector<Symbol> symbols;  // index 1 .. n (the header is implicit)
};
struct ImageDef {
  std::vector<ModuleDef> modules;  // link order
  std::vector<u8> code;            // the code area
};

std::vector<u8> write_module_file(const ImageDef& image);

// The greatest number of Items one procedure or codeblock body keeps above
// its Frame's base, by the file offset of the body's first byte.
struct BodyHeight {
  u32 offset;
  u32 height;
};

// A parsed and checked module file.  bytes stays writable: linking rewrites
// the address fields of the records.
struct ProgramImage {
  struct Module {
    u32 first;   // index of the header record in the section
    u32 count;   // records, header included
  };
  std::vector<u8> bytes;
  std::vector<Module> modules;
  u32 record_count = 0;
  u32 code_offset = 0;  // file offset of the code area
  u32 code_size = 0;
  std::vector<BodyHeight> heights;  // every body the verifier walked, by offset

  ModuleSymbol* section() { return reinterpret_cast<ModuleSymbol*>(bytes.data() + kModuleFileHeader); }
  const ModuleSymbol* section() const {
    return reinterpret_cast<const ModuleSymbol*>(bytes.data() + kModuleFileHeader);
  }
};

// Checks the layout, every record, and that every procedure decodes exactly
// to its ENDPROC (codeblock bodies exactly to their ENDBLOCK), with every
// jump landing on an instruction of the same body and every symbol operand
// inside its module; then, unless only the structure is asked for (as the
// disassembler does, to show what a refused file holds), verifies the code
// (core/verifier.h).  On failure returns false and says why in error.
enum class ModuleCheck : u8 { STRUCTURE, CODE };
bool read_module_file(std::vector<u8> bytes, ProgramImage& out, std::string& error,
                      ModuleCheck check = ModuleCheck::CODE);

// Reads a module file from disk: the header first, and the rest only when
// the size it announces is the file's size.
bool load_module_file(const std::string& path, ProgramImage& out, std::string& error,
                      ModuleCheck check = ModuleCheck::CODE);

// Appends the modules of `more` behind those of `image` (link order), as if
// both had been linked into one file.  Both must be as read (not yet linked):
// the address fields are moved along with the code areas.
void append_image(ProgramImage& image, const ProgramImage& more);

// The procedures of a checked image: one entry per record whose address is
// set, in section order.
struct ProcedureRef {
  u32 record;   // index in the section
  u32 module;   // index in modules
  u32 offset;   // file offset of its first byte
  bool data = false;  // a data block (is_data_name), not a procedure
};
std::vector<ProcedureRef> image_procedures(const ProgramImage& image);

// Length of the procedure starting at `offset` up to and including its
// ENDPROC, or 0 when it does not decode to one inside the code area.
u32 procedure_length(const ProgramImage& image, u32 offset);

}  // namespace xbr
