// TRANSFORM(value, picture): a value laid out through a picture
// (convert/pictures.h).
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

// The result of Transform: a tracked block (mem_free it) holding `length`
// bytes of text, zero bytes after the formatted text up to an S width.
struct PictureText {
  char* text;
  u32 length;
};

// TRANSFORM of a string, memo, logical, date or number Item; picture null
// for NIL.  A numeric value is normalised in place and a T_LONG becomes a
// T_DOUBLE.  Creates no collectable object, so texts the caller holds stay
// valid.
PictureText Transform(Item& value, const char* picture, u32 picture_length);

}  // namespace xbr
