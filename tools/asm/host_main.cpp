// xbr-asm-host: the assembler on the command line, run by the build and by
// hand.
//
//   xbr-asm-host asm -o OUT.xbm SOURCES...    assemble into a module file
//   xbr-asm-host dis FILE                     disassemble a module file
//   xbr-asm-host embed -o OUT.cpp SOURCES...  assemble into a C++ source that
//                                             defines kBundledImage
//
// Whatever it writes has passed the same checks as the run-time's loader, so
// a bundled program that would not load fails the build instead.  Output
// goes to a temporary file renamed into place, never half written.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "asm/disassembler.h"
#include "asm/embed.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: xbr-asm-host asm -o OUT.xbm SOURCES...\n"
               "       xbr-asm-host dis FILE\n"
               "       xbr-asm-host embed -o OUT.cpp SOURCES...\n");
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "xbr-asm-host: %s\n", message.c_str());
  return 1;
}

bool write_file(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Assembles and checks; the checked file's bytes go to `bytes`.
bool build(const std::vector<std::string>& sources, std::vector<xbr::u8>& bytes, std::string& error) {
  xbr::ImageDef def;
  if (!xbr::assemble_files(sources, def, error)) return false;
  bytes = xbr::write_module_file(def);
  xbr::ProgramImage image;
  std::string why;
  if (!xbr::read_module_file(bytes, image, why)) {
    error = "the assembled file does not load: " + why;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  if (command == "dis") {
    if (args.size() != 2) return usage();
    std::ifstream in(args[1], std::ios::binary);
    if (!in) return fail(args[1] + ": cannot be read");
    std::vector<xbr::u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    xbr::ProgramImage image;
    std::string error;
    if (!xbr::read_module_file(std::move(bytes), image, error)) return fail(args[1] + ": " + error);
    std::string text = xbr::disassemble(image);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (command != "asm" && command != "embed") return usage();
  if (args.size() < 4 || args[1] != "-o") return usage();
  const std::string output = args[2];
  const std::vector<std::string> sources(args.begin() + 3, args.end());
  std::vector<xbr::u8> bytes;
  std::string error;
  if (!build(sources, bytes, error)) return fail(error);
  const std::string text = command == "asm" ? std::string(bytes.begin(), bytes.end()) : xbr::embed_source(sources, bytes);
  if (!write_file(output, text)) return fail(output + ": cannot be written");
  return 0;
}
