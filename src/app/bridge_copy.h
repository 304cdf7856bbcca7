// Values that cross between a program and a library (docs/bridge.md): each
// side has a run-time of its own, with its own heap and collector, so a
// value that arrives from the other side is copied into this side's heap
// before anything keeps it.
#pragma once

#include "values/item.h"

namespace xbr {

// Pushes onto the EvalStack a copy of an Item that lives in the other
// run-time's memory.  Numbers, dates, logicals and NIL are copied as they
// are; strings and memos get a body of their own; arrays are copied deeply,
// keeping shared elements shared and cycles cycles (objects become plain
// arrays, as classes are each run-time's own); a reference is followed and
// its value copied.  Codeblocks, symbols, aliases and memvar references
// mean nothing on the other side and arrive as NIL.  The source is only
// read, never changed.
void push_foreign_copy(const Item& source);

}  // namespace xbr
