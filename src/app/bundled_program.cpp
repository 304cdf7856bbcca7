// The bundled program and its system modules (bundled_program.h).
#include "app/bundled_program.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asm/bundled_image.h"

namespace xbr {

ProgramImage bundled_program() {
  ProgramImage image;
  std::string error;
  std::vector<u8> bytes(kBundledImage, kBundledImage + kBundledImageSize);
  if (!read_module_file(std::move(bytes), image, error)) {
    std::fprintf(stderr, "xbr: the bundled program is damaged: %s\n", error.c_str());
    std::exit(2);
  }
  return image;
}

// The system modules: the bundled image without its first module (MAIN's),
// re-serialised as an image of their own so that a program can be linked
// in front of them.
ProgramImage system_modules() {
  ProgramImage all = bundled_program();
  ImageDef def;
  const ModuleSymbol* section = all.section();
  for (size_t m = 1; m < all.modules.size(); ++m) {
    ModuleDef md;
    const ProgramImage::Module& mod = all.modules[m];
    for (u32 i = mod.first + 1; i < mod.first + mod.count; ++i) {
      u32 address = load_u32(section[i].address);
      md.symbols.push_back({section[i].name, section[i].scope,
                            address ? static_cast<i64>(address - all.code_offset) : -1});
    }
    def.modules.push_back(std::move(md));
  }
  def.code.assign(all.bytes.begin() + all.code_offset, all.bytes.begin() + all.code_offset + all.code_size);
  ProgramImage system;
  std::string error;
  if (!def.modules.empty() && !read_module_file(write_module_file(def), system, error)) {
    std::fprintf(stderr, "xbr: the bundled system modules are damaged: %s\n", error.c_str());
    std::exit(2);
  }
  return system;
}

}  // namespace xbr
