// Classes and message dispatch (the class table lives in classes.cpp).
#pragma once

#include "app/types.h"

namespace xbr {

bool object_system_started();
// The class's name text; "" for 0 or an unknown handle.
const char* class_name(u16 handle);
void release_classes();

}  // namespace xbr
