// The bundled sources of src/sysprocs: MAIN's module as the run-time expects
// it, and the whole bundle assembling into a file that loads and survives a
// disassembly round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "asm/asm_helpers.h"
#include "asm/disassembler.h"
#include "asm/embed.h"
#include "support/paths.h"

namespace xbr::test {
namespace {

// The paths are sorted because directory_iterator yields entries in an unspecified order, while
// the order of the sources decides the order of modules and of code. The whole-bundle test depends
// on this: it expects MAIN at record 1, so the file that defines MAIN has to sort first.
std::vector<std::string> bundled_sources() {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(source_dir() + "/src/sysprocs"))
    if (e.path().extension() == ".xasm") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The instructions of procedure `name` in a disassembly, comments and
// indentation removed.
std::vector<std::string> instructions_of(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  bool inside = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The blank after the name keeps out longer names with the same beginning: "proc MAINX" does
    // not match MAIN. The second comparison takes a line that ends right after the name.
    if (line.rfind("proc " + name + " ", 0) == 0 || line == "proc " + name) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line == "endproc") break;
    // The search for the comment starts at the last quote, so a semicolon inside a string literal
    // does not cut the line. Without any semicolon, semi is npos and substr keeps the whole line.
    const size_t quote = line.rfind('"');
    const size_t semi = line.find(';', quote == std::string::npos ? 0 : quote);
    line = line.substr(0, semi);
    // On a line of blanks find_first_not_of gives npos and everything is erased; the next line
    // then erases from npos + 1, which is 0, on an empty string.
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

TEST(BundledProgram, MainModule) {
  ImageDef def;
  std::string error;
  ASSERT_TRUE(assemble_files({source_dir() + "/src/sysprocs/01-main.xasm"}, def, error)) << error;
  ASSERT_EQ(def.modules.size(), 2u);
  ASSERT_EQ(def.modules[0].symbols.size(), 2u);
  EXPECT_EQ(def.modules[0].symbols[0].name, "MAIN");
  EXPECT_EQ(def.modules[0].symbols[0].scope, SCOPE_PUBLIC);
  EXPECT_EQ(def.modules[0].symbols[0].code_offset, 0);
  EXPECT_EQ(def.modules[0].symbols[1].name, "QOUT");
  // An offset of -1 marks a symbol without code in this source: QOUT is called here but defined
  // elsewhere.
  EXPECT_EQ(def.modules[0].symbols[1].code_offset, -1);
  EXPECT_TRUE(def.modules[1].symbols.empty());

  ProgramImage image;
  ASSERT_TRUE(read_module_file(write_module_file(def), image, error)) << error;
  const std::vector<std::string> expected = {
      "LINE 0", "LINE 6", "PUSHSYMNIL 2", "PUSHSTR \"Programa con el driver DBFNTX instalado.\"",
      "DO 1",   "LINE 8", "JUMP 0",       "ENDPROC"};
  EXPECT_EQ(instructions_of(disassemble(image), "MAIN"), expected);
  // MAIN's ENDPROC must be the last byte of the code area, so nothing follows the procedure.
  EXPECT_EQ(procedure_length(image, image.code_offset), image.code_size);
}

TEST(BundledProgram, WholeBundleLoadsAndRoundTrips) {
  ImageDef def;
  std::string error;
  ASSERT_TRUE(assemble_files(bundled_sources(), def, error)) << error;
  std::vector<u8> bytes = write_module_file(def);
  ProgramImage image;
  ASSERT_TRUE(read_module_file(bytes, image, error)) << error;
  EXPECT_EQ(assemble_text(disassemble(image)), bytes);
  // Record 0 is the all-zero header record of the first module, so names start at index 1.
  EXPECT_STREQ(image.section()[1].name, "MAIN");  // the first named symbol
}

// The generated array holds the file's bytes, in order.
TEST(BundledProgram, EmbeddedSourceHoldsTheBytes) {
  const std::vector<u8> bytes = {0x58, 0x00, 0xFF, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  const std::string text = embed_source({"a.xasm"}, bytes);
  std::vector<u8> parsed;
  size_t pos = text.find("kBundledImage[] = {");
  ASSERT_NE(pos, std::string::npos);
  const size_t end = text.find("};", pos);
  // The scan begins at the array's opening brace and ends at its closing one, so hex digits
  // elsewhere in the text are not collected. When no "0x" is left, find returns npos, which is not
  // below end, and the loop stops.
  while ((pos = text.find("0x", pos)) < end) {
    parsed.push_back(static_cast<u8>(std::stoul(text.substr(pos + 2, 2), nullptr, 16)));
    pos += 4;
  }
  EXPECT_EQ(parsed, bytes);
  EXPECT_NE(text.find("const unsigned int kBundledImageSize = 18;"), std::string::npos);
  EXPECT_NE(text.find("extern const unsigned char kBundledImage[];"), std::string::npos);
}

}  // namespace
}  // namespace xbr::test
