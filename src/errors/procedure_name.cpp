// How a running procedure is named in error reports, PROCNAME and PROCLINE.
#include <cstring>

#include "errors/fatal.h"
#include "values/api.h"
#include "values/block_record.h"
#include "values/classes.h"
#include "values/heap.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

// Builds the display name of a Frame in a caller's buffer, piece by piece, and answers the name
// and line queries with it. Each append continues at the shared position and cuts the text so that
// the closing zero fits, which requires a size of at least 1. The Item after the Frame's first
// decides the form of the name.
void append(char* out, u32 size, u32& at, const char* text) {
  while (*text && at + 1 < size) out[at++] = *text++;
  out[at] = 0;
}

}  // namespace

void procedure_display_name(const Item* frame, char* out, u32 size) {
  u32 at = 0;
  out[0] = 0;
  if (!frame || frame == areas.bottom) return;
  const Item& self = frame[1];
  DynSymbol* fn = frame_function(frame);
  if (self.type == T_BLOCK) {
    append(out, size, at, "(b)");
    const BlockRecord* b = self.v.obj ? self.v.obj->body.block : nullptr;
    if (b && b->reported) append(out, size, at, symbol_name(b->reported));
  } else if (self.type >= T_ARRAY) {
    u16 klass = self.v.obj ? self.v.obj->klass : 0;
    append(out, size, at, klass ? class_name(klass) : "obj");
    append(out, size, at, ":");
    if (fn) append(out, size, at, symbol_name(fn));
  } else if (fn) {
    append(out, size, at, symbol_name(fn));
  }
}

void fn_procname() {
  // The added 1 steps over the Frame of this built-in itself, so level 0 means its caller.
  Item* frame = FrameAt(static_cast<u32>(par_long(1)) + 1);
  char name[128];
  procedure_display_name(frame, name, sizeof name);
  ret_string(name);
}

void fn_procline() {
  Item* frame = FrameAt(static_cast<u32>(par_long(1)) + 1);
  ret_long(frame ? frame_saved_line(frame) : 0);
}

}  // namespace xbr
