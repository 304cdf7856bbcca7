// The TRANSFORM instruction: TRANSFORM(value, picture).
//
// The value must be a number, date, logical, string or memo and the picture
// a string or NIL; anything else is the instruction's argument error with
// both operands left in place.  The text is formatted in a work buffer of
// its own, copied into a new string and the buffer freed.
#include <cstring>

#include "core/memory.h"
#include "convert/pictures.h"
#include "values/transform.h"
#include "values/heap.h"
#include "vm/fn_args.h"
#include "vm/handlers.h"

namespace xbr {

namespace {

constexpr u16 kErrTransform = 0x907A;

bool formattable(const Item& it) {
  switch (it.type) {
    case T_LONG:
    case T_DOUBLE:
    case T_DATE:
    case T_LOGICAL:
    case T_STRING:
    case T_MEMO:
      return true;
    default:
      return false;
  }
}

}  // namespace

u16 op_transform() {
  Item& value = fn::arg(1, 2);
  const Item& picture = fn::arg(2, 2);
  const bool text_picture = picture.type == T_STRING || picture.type == T_MEMO;
  if (!formattable(value) || !(text_picture || picture.type == T_NIL)) return kErrTransform;
  // Transform creates no collectable object: the picture's text stays put.
  const PictureText r = text_picture ? Transform(value, string_text(picture), picture.length())
                                     : Transform(value, nullptr, 0);
  char* out = new_string(r.length);
  if (r.length) std::memcpy(out, r.text, r.length);
  mem_free(r.text);
  fn::finish(return_item(), 2);
  return 0;
}

}  // namespace xbr
