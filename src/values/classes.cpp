// The class table.  Objects are arrays whose body carries a class handle;
// the handle is the 1-based index of the class's record here.
#include "values/classes.h"

#include "app/memory.h"
#include "app/symbols.h"

namespace xbr {

namespace {

struct ClassRecord {
  DynSymbol* name;
};

struct ClassState {
  ClassRecord** table;
  u16 count;
  u16 capacity;
  bool started;
};
ClassState classes{};

}  // namespace

bool object_system_started() { return classes.started; }

const char* class_name(u16 handle) {
  if (handle == 0 || handle > classes.count) return "";
  return symbol_name(classes.table[handle - 1]->name);
}

void release_classes() {
  for (u16 i = 0; i < classes.count; ++i) mem_free(classes.table[i]);
  mem_free(classes.table);
  classes = ClassState{};
}

}  // namespace xbr
