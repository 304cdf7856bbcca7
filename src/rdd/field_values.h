// A field's value as an Item, the way field access by name reads it: an
// Item prepared from the FieldRecord (the field's type, width and
// decimals, or a string of the value's length) and filled by the area's
// getValue.
#pragma once

#include "core/types.h"

namespace xbr {

struct WorkArea;

// Pushes the value of field index (0-based) of wa; on a driver failure
// nothing stays pushed and the driver's status is the answer.
u16 push_field_value(WorkArea* wa, u16 index);

}  // namespace xbr
