// The registers and the walk up the chain of Frames.
#include "values/frame.h"

namespace xbr {

VmState vm{};

// The running call's own flags and line are stored into its Frame first, so
// that a walk sees every Frame as a caller does.
Item* FrameAt(u32 level) {
  if (!areas.bottom || !vm.base) return nullptr;
  save_flags_and_line(vm.base);
  Item* frame = vm.base;
  for (u32 i = 0; i < level && frame != areas.bottom; ++i) frame = frame_at_index(frame_caller(frame));
  return frame == areas.bottom ? nullptr : frame;
}

}  // namespace xbr
