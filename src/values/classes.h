// Classes and message dispatch.
//
// An object is an array whose body carries a class handle: the 1-based index
// of its ClassRecord in the ClassTable (0 = no class).  Each class keeps its
// messages sorted by the name hash in descending order and finds them by
// hash alone, so two names with the same hash are one message to a class.
#pragma once

#include "core/symbols.h"
#include "core/types.h"
#include "values/item.h"

namespace xbr {

bool object_system_started();
// First call only: installs PUSHSUPER and marks the object system started.
void start_object_system();

u16 new_class(u16 capacity, DynSymbol* name);
void add_message(u16 handle, DynSymbol* message, const Function* fn);
void set_object_class(Item& it, u16 handle);
// The function that answers the message for the receiver (never null).
const Function* resolve_message(const Item& receiver, DynSymbol* message);

// The class's name text; "" for 0 or an unknown handle.
const char* class_name(u16 handle);
u16 class_superclass(u16 handle);
void set_class_superclass(u16 handle, u16 superclass);
void release_classes();

// Built-in answers every value understands.
void fn_classname();
void fn_classh();

}  // namespace xbr
