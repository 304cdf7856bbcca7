// Pictures: the formatting behind TRANSFORM(value, picture) (values/transform.h).
//
// A picture is an optional function part, "@" and flag letters up to the
// first blank, followed by a template.  Template characters are either
// positions, which receive characters of the value's text, or literals,
// which are shown as they are.  Which characters are positions depends on
// the kind of value (letters compared in upper case):
//   numbers and dates   9 # * $
//   logicals            L # Y
//   strings and memos   9 # A L N X Y !
//
// Transform works in a zero-filled work buffer whose room, max(64, picture
// length, value length for strings), is the output limit: text that does not
// fit is cut there and the whole buffer is then the result.  Nothing here
// raises an error; the TRANSFORM instruction checks the operand types.
#pragma once

#include "core/types.h"

namespace xbr {

// Function flags, one bit per letter of the function part.
enum PictureFlag : u32 {
  PF_UPPER = 1u << 0,        // !  characters copied from the value in upper case
  PF_PAREN_FIRST = 1u << 1,  // (  negative in parentheses, "(" in position 0
  PF_PAREN_NEAR = 1u << 2,   // )  negative in parentheses, "(" before the digits
  PF_LEFT = 1u << 3,         // B  numbers left-justified
  PF_CREDIT = 1u << 4,       // C  " CR" after a positive number
  PF_DATE = 1u << 5,         // D  the date template
  PF_EXCHANGE = 1u << 6,     // E  "." and "," exchanged; day and month exchanged
  PF_INSERT = 1u << 7,       // R  literals inserted instead of replacing
  PF_WIDTH = 1u << 8,        // S  a minimum result width
  PF_DEBIT = 1u << 9,        // X  " DB" after a negative number
  PF_BLANK_ZERO = 1u << 10,  // Z  blanked unless a non-zero number
};

// Kinds of value ApplyTemplate formats.
enum PictureKind : u8 {
  PK_NUMBER = 'N',
  PK_DATE = 'D',
  PK_LOGICAL = 'L',
  PK_CHARACTER = 'C',
};

// The smallest work buffer, and the widest number Transform lays out.
inline constexpr u32 kPictureRoomMin = 64;
inline constexpr u32 kPictureNumberMax = 64;

// A picture split into its parts; templ points into the picture text (or at
// the date template).
struct PictureParts {
  u32 flags;
  u32 width;  // the S width, 0 without one
  const u8* templ;
  u32 templ_length;
};

// Reads the function part and finds the template.  A null picture (NIL)
// gives no flags and no template.
PictureParts ParsePicture(const char* picture, u32 picture_length);

// Whether template character c is a position for the given kind.
bool IsTemplatePosition(PictureKind kind, u8 c);

// DTOC of the empty date with every blank replaced by 9; dest holds 11
// bytes.  Returns its length.
u32 DateTemplate(char* dest);

// Lays source out through the template into out, which holds at least
// `limit` bytes and is zero beyond what has been written.  sign is -1, 0 or
// 1 for numbers and 0 otherwise.  Returns the output length: the limit
// itself when the text reached it or an ending did not fit (out then holds
// the whole result), otherwise the length of the text, which is followed by
// a zero byte.
u32 ApplyTemplate(PictureKind kind, int sign, const u8* source, u32 source_length, const u8* templ,
                  u32 templ_length, u32 flags, u8* out, u32 limit);

}  // namespace xbr
