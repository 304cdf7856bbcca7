// The fault plans of the file calls and their counters (file_faults.h).
#include "platform/file_faults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace xbr::platform {

namespace {

// The live form of a plan, one slot per kind. A plan that isn't sticky clears `on` when it fires
// but keeps its error, so fault_passed can revive it from the slot alone.
struct Armed {
  bool on;
  u64 countdown;  // calls still to pass before the one that fails
  bool sticky;
  u32 error;
};

Armed armed[kFileCallKinds];
bool counting = false;
u64 calls[kFileCallKinds];
u64 hits = 0;

// Whatever changes `counting` or an `on` must call this afterwards: file_fault skips fault_for
// while the flag is false, so a stale flag would leave plans unasked and calls uncounted.
void update_watch() {
  bool any = counting;
  for (const Armed& a : armed) any = any || a.on;
  detail::fault_watch = any;
}

bool parse_kind(const char* s, std::size_t n, FileCall* out) {
  // The order must match the FileCall enumerators, because the index found is cast to one.
  static const char* const names[kFileCallKinds] = {"open", "read", "write", "lock", "sync"};
  for (u32 k = 0; k < kFileCallKinds; ++k)
    if (std::strlen(names[k]) == n && std::strncmp(s, names[k], n) == 0) {
      *out = static_cast<FileCall>(k);
      return true;
    }
  return false;
}

// Symbolic names go through error_from_errno, so ENOSPC arrives as ERROR_DISK_FULL, the code
// WriteFile treats specially.
bool parse_how(const char* s, std::size_t n, u32* out) {
  struct Named {
    const char* name;
    int err;
  };
  static const Named named[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES},
                                {"EAGAIN", EAGAIN}, {"EMFILE", EMFILE}, {"ENOENT", ENOENT},
                                {"EROFS", EROFS}};
  if (n == 5 && std::strncmp(s, "SHORT", 5) == 0) {
    *out = FAULT_SHORT;
    return true;
  }
  for (const Named& e : named)
    if (std::strlen(e.name) == n && std::strncmp(s, e.name, n) == 0) {
      *out = error_from_errno(e.err);
      return true;
    }
  u32 code = 0;
  // Nine digits give at most 999999999, which fits a u32 without an overflow check.
  if (n == 0 || n > 9) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    code = code * 10 + static_cast<u32>(s[i] - '0');
  }
  *out = code;
  return code != 0;
}

// One "KIND:N[+]:HOW" of length n.
bool parse_plan(const char* s, std::size_t n, FileFaultPlan* plan) {
  const char* end = s + n;
  const char* c1 = static_cast<const char*>(std::memchr(s, ':', n));
  if (!c1) return false;
  // Both searches are bounded by length because a plan inside a list ends at a comma, not at a
  // terminator. A third colon lands in HOW, which parse_how refuses.
  const char* c2 = static_cast<const char*>(std::memchr(c1 + 1, ':', static_cast<std::size_t>(end - c1 - 1)));
  if (!c2) return false;
  if (!parse_kind(s, static_cast<std::size_t>(c1 - s), &plan->call)) return false;
  const char* num = c1 + 1;
  const char* num_end = c2;
  // For "37+" the sign sets sticky and 37 remains; a lone "+" leaves no digits and is refused
  // below.
  plan->sticky = num_end > num && num_end[-1] == '+';
  if (plan->sticky) --num_end;
  if (num_end == num || num_end - num > 18) return false;
  plan->nth = 0;
  for (const char* p = num; p < num_end; ++p) {
    if (*p < '0' || *p > '9') return false;
    plan->nth = plan->nth * 10 + static_cast<u64>(*p - '0');
  }
  if (plan->nth == 0) return false;
  return parse_how(c2 + 1, static_cast<std::size_t>(end - c2 - 1), &plan->error);
}

// XBR_FAULT is read once, when the program is loaded.
struct FromEnvironment {
  FromEnvironment() {
    // A plan that is not understood is said, so that a test does not run
    // believing in a fault that never comes.
    const char* text = std::getenv("XBR_FAULT");
    if (text && !arm_file_faults_from_text(text)) std::fprintf(stderr, "xbr: XBR_FAULT not understood: %s\n", text);
  }
};
// The constructor writes fault_watch, defined further down; that is sound because constant
// initializers take effect before any constructor runs.
FromEnvironment from_environment;

}  // namespace

namespace detail {

bool fault_watch = false;

FaultAnswer fault_for(FileCall call) {
  const u32 k = static_cast<u32>(call);
  // Counted before the plan is looked at, so calls made to fail are included.
  if (counting) ++calls[k];
  Armed& a = armed[k];
  if (!a.on) return {false, 0};
  // With nth 3 the countdown starts at 2: two calls pass, the third fails. A sticky plan then
  // stays at 0 and fails each later call.
  if (a.countdown > 0) {
    --a.countdown;
    return {false, 0};
  }
  if (!a.sticky) {
    a.on = false;
    update_watch();
  }
  ++hits;
  return {true, a.error};
}

// Call this only after fault_for has answered with a failure for the same kind; it takes back that
// hit, and the unsigned total would wrap below zero.
void fault_passed(FileCall call) {
  Armed& a = armed[static_cast<u32>(call)];
  a.on = true;
  a.countdown = 0;
  --hits;
  update_watch();
}

}  // namespace detail

void arm_file_fault(const FileFaultPlan& plan) {
  Armed& a = armed[static_cast<u32>(plan.call)];
  // An nth of 0 disarms the kind.
  a.on = plan.nth > 0;
  a.countdown = plan.nth > 0 ? plan.nth - 1 : 0;
  a.sticky = plan.sticky;
  a.error = plan.error;
  update_watch();
}

void clear_file_faults() {
  for (Armed& a : armed) a = Armed{};
  update_watch();
}

bool arm_file_faults_from_text(const char* text) {
  // Plans are parsed here first and armed only once the whole text is good, so a bad last item
  // changes nothing. More than eight items, an empty text or a trailing comma are refused; of two
  // plans for one kind the later wins.
  FileFaultPlan plans[8];
  u32 count = 0;
  const char* s = text;
  for (;;) {
    const char* comma = std::strchr(s, ',');
    const std::size_t n = comma ? static_cast<std::size_t>(comma - s) : std::strlen(s);
    if (count == 8 || !parse_plan(s, n, &plans[count])) return false;
    ++count;
    if (!comma) break;
    s = comma + 1;
  }
  for (u32 i = 0; i < count; ++i) arm_file_fault(plans[i]);
  return true;
}

void count_file_calls(bool on) {
  counting = on;
  // Stopping keeps the totals readable; only starting clears them.
  if (on) std::memset(calls, 0, sizeof calls);
  update_watch();
}

u64 file_calls(FileCall call) { return calls[static_cast<u32>(call)]; }

u64 file_faults_hit() { return hits; }

// The older interface of files.h, on the plans: after `after` calls of its
// kind the next one fails and every one after it.
void inject_file_fault(FileFault kind, long after) {
  clear_file_faults();
  // A negative `after` counts as 0, so the very next call fails.
  const u64 nth = static_cast<u64>(after < 0 ? 0 : after) + 1;
  switch (kind) {
    case FileFault::NONE: break;
    case FileFault::WRITE_ERROR: arm_file_fault({FileCall::WRITE, nth, true, ERROR_GEN_FAILURE}); break;
    case FileFault::DISK_FULL: arm_file_fault({FileCall::WRITE, nth, true, ERROR_DISK_FULL}); break;
    case FileFault::READ_ERROR: arm_file_fault({FileCall::READ, nth, true, ERROR_GEN_FAILURE}); break;
  }
}

}  // namespace xbr::platform
