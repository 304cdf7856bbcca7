// Reading a field into a prepared Item (see field_values.h).
#include "rdd/field_values.h"

#include "rdd/database.h"
#include "rdd/workarea.h"
#include "values/workarea_access.h"

namespace xbr {

u16 push_field_value(WorkArea* wa, u16 index) {
  return push_field_through(area_table_ops(), wa, index, wa->fields[index]);
}

}  // namespace xbr
