// Linking the installed program image with the built-in functions.
#include "app/program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/runtime_symbols.h"
#include "core/verifier.h"
#include "vm/forms.h"

namespace xbr {

RuntimeSymbols runtime_symbols{};

namespace {

ProgramImage installed;

}  // namespace

void set_program(ProgramImage image) { installed = std::move(image); }
const ProgramImage& program() { return installed; }

void link_program() {
  // An image read for its structure only has no heights yet: the code is
  // verified here, since the interpreter relies on what that proves.
  if (installed.heights.empty() && !installed.bytes.empty()) {
    VerifyFault fault;
    if (!verify_image(installed, installed.heights, fault)) {
      std::fprintf(stderr, "xbr: procedure %s, offset 0x%04X: %s\n", fault.procedure.c_str(), fault.at, fault.what.c_str());
      std::exit(2);
    }
  }
  set_program_heights(installed.bytes.data(), installed.heights.data(), static_cast<u32>(installed.heights.size()));
  const u32 records = installed.record_count;
  u32 native_count = 0;
  const NativeEntry* natives = native_table(&native_count);

  // Built-ins the image defines itself stay the image's: the names the
  // image defines, sorted once, are looked up for each built-in.
  const ModuleSymbol* image_section = installed.bytes.empty() ? nullptr : installed.section();
  std::vector<const char*> defined;
  std::vector<ProcedureModule> procedure_modules;  // for the forms, by offset
  for (u32 i = 0; i < records; ++i)
    if (load_u32(image_section[i].address) != 0) defined.push_back(image_section[i].name);
  auto before = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
  std::sort(defined.begin(), defined.end(), before);
  auto defined_by_image = [&](const char* name) { return std::binary_search(defined.begin(), defined.end(), name, before); };
  u32 extra = 0;
  for (u32 k = 0; k < native_count; ++k)
    if (!defined_by_image(natives[k].name)) ++extra;

  const u32 total = records + 1 + extra;
  auto* section = static_cast<ModuleSymbol*>(mem_alloc_zero(total * sizeof(ModuleSymbol)));
  auto** fns = static_cast<const Function**>(mem_alloc_zero(total * sizeof(Function*)));
  // One Function per p-code procedure, a tracked block freed with the rest.
  auto* functions_block = static_cast<Function*>(mem_alloc_zero((records ? records : 1) * sizeof(Function)));
  if (records) std::memcpy(section, image_section, records * sizeof(ModuleSymbol));

  for (const ProgramImage::Module& m : installed.modules) {
    for (u32 i = m.first + 1; i < m.first + m.count; ++i) {
      u32 address = load_u32(section[i].address);
      if (address && is_data_name(section[i].name)) {
        fns[i] = nullptr;  // a driver's data block, not code
      } else if (address) {
        Function& f = functions_block[i];
        f.code = installed.bytes.data() + address;
        f.module = &section[m.first];
        f.height = program_body_height(f.code);
        fns[i] = &f;
        procedure_modules.push_back({address, f.module});
      } else {
        fns[i] = find_native(section[i].name);
      }
    }
  }
  u32 at = records + 1;  // records[records] is the built-ins' header record
  for (u32 k = 0; k < native_count; ++k) {
    if (defined_by_image(natives[k].name)) continue;
    std::strncpy(section[at].name, natives[k].name, sizeof section[at].name - 1);
    fns[at] = &natives[k].fn;
    ++at;
  }
  link_symbols(section, total, fns);
  mem_free(fns);
  std::sort(procedure_modules.begin(), procedure_modules.end(),
            [](const ProcedureModule& a, const ProcedureModule& b) { return a.offset < b.offset; });
  build_forms(installed.bytes.data(), installed.code_offset, installed.code_size, installed.heights.data(),
              static_cast<u32>(installed.heights.size()), procedure_modules.data(),
              static_cast<u32>(procedure_modules.size()));
}

void release_program() {
  clear_forms();
  // The section and the functions are tracked blocks, freed with the rest.
}

}  // namespace xbr
