// The fault-injection seam of the file calls, for tests.
//
// Each file call of one of five kinds (opening a file, reading, writing or
// cutting, taking a byte-range lock, syncing to disk) asks `file_fault` first
// whether it is to fail.  Nothing is armed in normal runs and the question
// is one test of a global flag.
//
// A plan names the kind, the call that fails counted from the moment it is
// armed (1 = the next one), whether every later call of the kind fails too
// (a disk that stays full), and how it fails:
//   an error code      the call does nothing and fails with that Windows code
//   disk full (112)    as a full disk: a write that stays inside the file
//                      succeeds (and the plan waits for the next one); a
//                      write that would grow the file writes the part inside
//                      it and fails with 112; other calls fail with 112
//   short              a read or write transfers half of its bytes and
//                      reports success with the short count
//
// Plans can also come from the environment, read once when the program
// starts: XBR_FAULT="KIND:N:HOW[,KIND:N:HOW...]" with KIND one of open, read,
// write, lock, sync; N the call (N+ for that one and every later one); HOW
// ENOSPC, EIO, EACCES, EAGAIN, EMFILE, ENOENT, EROFS, SHORT or a Windows code
// as a number.  Example: XBR_FAULT="write:37+:ENOSPC".
#pragma once

#include "platform/int_types.h"

namespace xbr::platform {

enum class FileCall : u8 { OPEN, READ, WRITE, LOCK, SYNC };
inline constexpr u32 kFileCallKinds = 5;

// How a call fails: an error code, or a transfer of half the bytes.
inline constexpr u32 FAULT_SHORT = 0xFFFFFFFFu;

struct FileFaultPlan {
  FileCall call;
  u64 nth;        // 1 = the next call of the kind
  bool sticky;    // and every later one
  u32 error;      // a Windows code, or FAULT_SHORT
};

// Arms a plan (replacing any earlier plan of the same kind).
void arm_file_fault(const FileFaultPlan& plan);
// Disarms every plan.
void clear_file_faults();
// Parses "KIND:N[+]:HOW[,...]" and arms its plans; false (nothing armed)
// when the text is not of that form.
bool arm_file_faults_from_text(const char* text);
// Counting: the calls of a kind made since counting was last started.
void count_file_calls(bool on);
u64 file_calls(FileCall call);
// How many calls a plan made fail so far.
u64 file_faults_hit();

namespace detail {
struct FaultAnswer {
  bool fail;
  u32 error;  // the code, or FAULT_SHORT
};
extern bool fault_watch;  // a plan is armed or calls are being counted
FaultAnswer fault_for(FileCall call);
// The call that was to fail did not meet the fault after all (a write
// inside a full disk's file): the plan fails the next call of the kind.
void fault_passed(FileCall call);
}  // namespace detail

// The question each file call asks first.
inline detail::FaultAnswer file_fault(FileCall call) {
  if (__builtin_expect(!detail::fault_watch, 1)) return {false, 0};
  return detail::fault_for(call);
}

}  // namespace xbr::platform
