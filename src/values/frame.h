// The registers of the running call and the Frame record.
//
// A call's Frame is built in place on the EvalStack from what the caller
// pushed: Item 0 (the T_SYMBOL of the function or message; a T_ARRAY of the
// detached locals after DETACH), Item 1 (the self slot), then parameters and
// locals.  While a call makes a call of its own, its registers are saved in
// its Frame:
//   Item 0: aux = argument count | local count << 8,
//           width/decimals = caller link (frame index of the caller, u32)
//   Item 1: width = frame flags, decimals = current line
// The 32-bit layout kept the reported function (the name PROCNAME shows) in
// Item 0's last word, which a 64-bit payload fills; it lives in a table
// beside the EvalStack instead, indexed by frame index.
//
// The registers describe the EvalStack, so they live with it: built-in
// functions read their parameters through them, the error system walks the
// Frames, and the interpreter (which alone changes them) sits above.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/symbols.h"
#include "core/types.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

inline constexpr u16 FF_MACRO = 0x04;
inline constexpr u16 FF_PRIVATES = 0x08;
inline constexpr u16 FF_QUIET = 0x40;

inline constexpr u16 kUnwind = 0xFFFF;  // VM error word and call status while a BREAK unwinds
inline constexpr u32 kNoOuter = 0xFFFFFFFFu;  // the block's locals are detached

struct VmState {
  const u8* ip;                  // next p-code byte
  const ModuleSymbol* module;    // header record of the running code's module
  bool run;                      // the loop goes on while set
  u16 depth;                     // interpreter entries active
  Item* base;                    // first Item of the running call's Frame
  u16 argc;                      // arguments passed to the running call
  u8 localc;                     // parameters plus locals declared by FRAME
  u16 flags;                     // FF_*
  u16 line;                      // last LINE executed
  Item* statics;                 // static 1 of the running module
  u32 outer;                     // frame index whose locals a running block uses
  u16 call_status;               // 0, or kUnwind while unwinding
  const ModuleSymbol* calling_module;  // module of the latest DO/FUNCTION/SEND
  DynSymbol** reported;          // reported function by frame index
  const u8* native_stack_limit;  // deepest native stack address allowed
};
extern VmState vm;

inline u32 frame_index(const Item* frame) { return static_cast<u32>(frame - areas.bottom); }
inline Item* frame_at_index(u32 index) { return areas.bottom + index; }

inline u32 frame_caller(const Item* frame) {
  return frame[0].width | (static_cast<u32>(frame[0].decimals) << 16);
}
inline void set_frame_caller(Item* frame, u32 index) {
  frame[0].width = static_cast<u16>(index);
  frame[0].decimals = static_cast<u16>(index >> 16);
}
inline u16 frame_saved_flags(const Item* frame) { return frame[1].width; }
inline u16 frame_saved_line(const Item* frame) { return frame[1].decimals; }
inline DynSymbol* frame_function(const Item* frame) { return vm.reported[frame_index(frame)]; }

// argc, localc, flags and line make one word of VmState, and flags and line
// one half-word of the self slot: a call starts the four with one store and
// saves flags and line with one (the hot path of every call).
static_assert(offsetof(VmState, localc) == offsetof(VmState, argc) + 2 &&
              offsetof(VmState, flags) == offsetof(VmState, argc) + 4 &&
              offsetof(VmState, line) == offsetof(VmState, argc) + 6);
static_assert(offsetof(Item, decimals) == offsetof(Item, width) + 2);
inline void set_call_registers(u32 argc, u32 localc, u32 flags, u32 line) {
  const u64 word = (argc & 0xFFFF) | u64(localc & 0xFF) << 16 | u64(flags & 0xFFFF) << 32 | u64(line & 0xFFFF) << 48;
  std::memcpy(reinterpret_cast<u8*>(&vm) + offsetof(VmState, argc), &word, sizeof word);
}
// The running call's flags and line into its self slot.
inline void save_flags_and_line(Item* frame) {
  const u32 half = vm.flags | u32(vm.line) << 16;
  std::memcpy(reinterpret_cast<u8*>(&frame[1]) + offsetof(Item, width), &half, sizeof half);
}
// All four into the running call's Frame as it makes a call, and back from
// it when that call has returned.
inline void save_call_registers(Item* frame) {
  frame[0].aux = static_cast<u16>((vm.argc & 0xFF) | (vm.localc << 8));
  save_flags_and_line(frame);
}
inline void restore_call_registers(const Item* frame) {
  vm.argc = frame[0].aux & 0xFF;
  vm.localc = static_cast<u8>(frame[0].aux >> 8);
  vm.flags = frame[1].width;
  vm.line = frame[1].decimals;
}

// Local i (1-based) of the Frame at base.
inline Item& local_at(Item* base, u16 i) { return base[i + 1]; }

// The Frame `level` calls up from the running one (0), or null at the bottom.
Item* FrameAt(u32 level);

}  // namespace xbr
