// The record a codeblock body keeps: where its p-code is, the function whose
// locals it uses, and the detached copy of those locals once that function
// has returned.
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

struct ModuleSymbol;

inline constexpr u16 BODY_IN_PLACE = 1;  // the bytes inside PUSHBLOCK, used in place
inline constexpr u16 BODY_COPIED = 4;    // a copy owned by the block (code compiled at run time)
inline constexpr u32 kNoFrame = 0xFFFFFFFFu;  // defining frame once detached for good

struct BlockRecord {
  u16 body_kind;
  i16 detached_mark;        // 0x8000 once DETACH bound the block
  u8 local_count;           // parameters plus locals of the defining function
  const u8* body;           // first byte of the body
  u32 body_length;
  u32 height;               // the body's greatest stack height: 0 not looked up yet, kNoHeight unknown
  const ModuleSymbol* module;
  u32 defining_frame;       // frame index, kNoFrame once detached for good
  Item* statics;            // statics base when the block was made
  DynSymbol* reported;      // the name PROCNAME shows for the block's Frame
  Item detached;            // T_ARRAY of the detached locals, or NIL
};

}  // namespace xbr
