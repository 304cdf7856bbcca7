// Reading a field into a prepared Item (see field_values.h).
#include "rdd/field_values.h"

#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

u16 push_field_value(WorkArea* wa, u16 index) {
  const FieldRecord& f = wa->fields[index];
  Item* slot = push_slot();
  set_nil(*slot);
  switch (f.type) {
    case T_LONG:
    case T_LOGICAL:
      slot->type = f.type;
      slot->width = f.len;
      break;
    case T_DOUBLE:
      slot->type = T_DOUBLE;
      slot->width = f.len;
      slot->decimals = f.dec;
      break;
    case T_DATE:
      slot->type = T_DATE;
      slot->width = f.len;
      break;
    case T_STRING:
      new_string(f.len);  // may collect: the pushed NIL is harmless
      *slot = return_item();
      break;
    case T_MEMO: {
      u32 length = 0;
      if (u16 status = wa->methods->getVarLen(wa, index, &length)) {
        pop();
        return status;
      }
      new_string(length);
      *slot = return_item();
      slot->type = T_MEMO;
      break;
    }
    default:
      slot->type = f.type;
      break;
  }
  if (u16 status = wa->methods->getValue(wa, index, slot)) {
    pop();
    return status;
  }
  return 0;
}

}  // namespace xbr
