// Helpers of the assembler tests.
#include "asm/asm_helpers.h"

#include <gtest/gtest.h>

namespace xbr::test {

std::vector<u8> assemble_text(const std::string& text, std::string* error) {
  ImageDef def;
  std::string why;
  if (!assemble({{"t.xasm", text}}, def, why)) {
    // A caller that passes error checks the message itself; without it the failure is recorded
    // against the running test.
    if (error) *error = why;
    else ADD_FAILURE() << why;
    return {};
  }
  return write_module_file(def);
}

std::vector<u8> code_of(const std::string& text) {
  ImageDef def;
  std::string why;
  if (!assemble({{"t.xasm", text}}, def, why)) {
    ADD_FAILURE() << why;
    return {};
  }
  return def.code;
}

// Loads into a local image that is thrown away, so just the message reaches the caller.
std::string load_error(const std::vector<u8>& bytes) {
  ProgramImage image;
  std::string error;
  return read_module_file(bytes, image, error) ? std::string() : error;
}

}  // namespace xbr::test
