// The literal forms of the assembler text, shared by the assembler (text to
// bytes) and the disassembler (bytes to text), so that one always reads back
// exactly what the other writes.
//
//   integers  decimal or 0x hex, with an optional sign: 42, -102, 0xFFFF
//   strings   the text between the quotes, UTF-8 in the source and
//             Windows-1252 in the code; escapes \r \n \t \0 \" \\ and \xNN
//             (one raw byte, not converted)
//   doubles   a decimal literal with optional exponent, inf, -inf, nan, or
//             bits:0x... for an exact 64-bit pattern
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"

namespace xbr::xasm {

// Whole-text integer; false when the text is not one or does not fit i64.
bool parse_integer(std::string_view text, i64& value);

// The inside of a string literal (without the quotes) to Windows-1252
// bytes; on failure says why in error.
bool decode_string(std::string_view inside, std::string& bytes, std::string& error);
// Windows-1252 bytes to the inside of a string literal.
std::string escape_string(std::string_view bytes);

bool parse_double(std::string_view text, double& value);
// The shortest text that parse_double turns back into the same 64 bits.
std::string format_double(double value);

}  // namespace xbr::xasm
