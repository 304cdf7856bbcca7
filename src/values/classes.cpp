// The class table, message tables and message resolution.
#include "values/classes.h"

#include <cstring>

#include "core/memory.h"
#include "core/runtime_symbols.h"
#include "values/api.h"
#include "values/heap.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

namespace {

// One row of a class's message table. The hash is copied out of the symbol so that the search
// compares plain numbers without following message.
struct MessageEntry {
  DynSymbol* message;
  u32 hash;
  const Function* fn;
  u8 kind;  // 0 = method, the only kind made
};

// A class owns its messages array; count rows of it are in use, sorted by descending hash.
// superclass is a handle, 0 when there is none.
struct ClassRecord {
  DynSymbol* name;
  MessageEntry* messages;
  u16 count;
  u16 capacity;
  u16 superclass;
  const Function* no_method;
};

struct ClassState {
  ClassRecord** table;
  u16 count;
  u16 capacity;
  bool started;
  DynSymbol* classname;
  DynSymbol* classh;
};
ClassState classes{};

void no_method();
// EVAL sent to a block is the block evaluated.  The block may put its
// detached locals in its Frame's Item 0; that array is the block's own and
// no DETACH of a called function, so Item 0 gets its message back before
// the return, which would otherwise copy the block's parameters over them.
void eval_answer() {
  Item& head = vm.base[0];
  const u16 type = head.type;
  const auto payload = head.v;
  vm.call_status = evaluate_block();
  // Only the type and payload go back. The width, decimals and aux of Item 0 hold the caller link
  // and the argument and local counts, which are not part of the message.
  head.type = type;
  head.v = payload;
}

const Function kNoMethod = {no_method, nullptr, nullptr};
const Function kClassname = {fn_classname, nullptr, nullptr};
const Function kClassh = {fn_classh, nullptr, nullptr};
const Function kEvalAnswer = {eval_answer, nullptr, nullptr};

// The message of the running call is its Frame's symbol.
void no_method() { raise_no_method_for(frame_function(vm.base)); }

ClassRecord* record(u16 handle) {
  return (handle >= 1 && handle <= classes.count) ? classes.table[handle - 1] : nullptr;
}

// Position of the entry with hash h, or where it would go (descending order).
u32 search(const ClassRecord* c, u32 h, bool* found) {
  // The unsearched range is [lo, hi). With hashes 90, 50, 20 and h = 60, mid 1 (50) sets hi to 1,
  // mid 0 (90) sets lo to 1, and 1 is returned: the slot between 90 and 50.
  u32 lo = 0, hi = c->count;
  *found = false;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    u32 eh = c->messages[mid].hash;
    if (eh == h) {
      *found = true;
      return mid;
    }
    if (eh < h) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// PUSHSUPER: self, dispatched one class up from its own dispatch class.
u16 op_pushsuper() {
  push_copy(vm.base[1]);
  Item& pushed = stack_top();
  if (pushed.is_array()) {
    pushed.width = 1;
    // Only the pushed copy's aux changes; the shared body keeps its class. Without a superclass
    // aux becomes 0, which matches no ClassRecord, so only the built-in answers remain.
    pushed.aux = (pushed.v.obj && pushed.v.obj->klass) ? class_superclass(pushed.aux) : 0;
  }
  return 0;
}

}  // namespace

bool object_system_started() { return classes.started; }

void start_object_system() {
  if (classes.started) return;
  install_opcode(207, op_pushsuper);
  classes.started = true;
}

u16 new_class(u16 capacity, DynSymbol* name) {
  start_object_system();
  if (classes.count == classes.capacity) {
    u16 cap = static_cast<u16>(classes.capacity + 64);
    // The table holds pointers, so growing it leaves the ClassRecords themselves where they are.
    classes.table = static_cast<ClassRecord**>(mem_realloc(classes.table, cap * sizeof(ClassRecord*)));
    classes.capacity = cap;
  }
  auto* c = static_cast<ClassRecord*>(mem_alloc_zero(sizeof(ClassRecord)));
  c->name = name;
  c->capacity = capacity ? capacity : 1;
  c->messages = static_cast<MessageEntry*>(mem_alloc_zero(c->capacity * sizeof(MessageEntry)));
  c->no_method = &kNoMethod;
  classes.table[classes.count++] = c;
  // The count after the increment is the new 1-based handle: the first class is stored at index 0
  // and gets handle 1.
  return classes.count;
}

void add_message(u16 handle, DynSymbol* message, const Function* fn) {
  ClassRecord* c = record(handle);
  if (!c) return;
  bool found;
  u32 at = search(c, message->hash, &found);
  if (!found) {
    // Room is made before the shift below, which writes one row past count. The position is an
    // index, so it stays good when the rows move.
    if (c->count == c->capacity) {
      c->capacity = static_cast<u16>(c->capacity + 128);
      c->messages = static_cast<MessageEntry*>(mem_realloc(c->messages, c->capacity * sizeof(MessageEntry)));
    }
    std::memmove(&c->messages[at + 1], &c->messages[at], (c->count - at) * sizeof(MessageEntry));
    c->messages[at] = {message, message->hash, nullptr, 0};
    ++c->count;
  }
  // Reached for new and existing rows alike: adding a message again replaces its function in
  // place.
  c->messages[at].fn = fn;
}

void set_object_class(Item& it, u16 handle) {
  if (!it.is_array()) return;
  // The class goes into the body, shared by all Items that refer to it, but the dispatch class in
  // aux is set in this Item alone.
  it.v.obj->klass = handle;
  it.width = 0;
  it.aux = handle;
}

const Function* resolve_message(const Item& receiver, DynSymbol* message) {
  const u16 body_class = receiver.is_array() && receiver.v.obj ? receiver.v.obj->klass : 0;
  if (body_class && receiver.aux >= 1) {
    // Only the dispatch class's own table is searched; the superclass chain is not walked. Coming
    // first, it lets a class override EVAL, CLASSNAME and CLASSH.
    if (ClassRecord* c = record(receiver.aux)) {
      bool found;
      u32 at = search(c, message->hash, &found);
      if (found) return c->messages[at].fn;
    }
  }
  if (!classes.classname) {
    classes.classname = find_or_create("CLASSNAME");
    classes.classh = find_or_create("CLASSH");
  }
  if (receiver.type == T_BLOCK && message == runtime_symbols.eval) return &kEvalAnswer;
  if (message == classes.classname) return &kClassname;
  if (message == classes.classh) return &kClassh;
  if (!body_class) return &kNoMethod;
  ClassRecord* c = record(receiver.aux);
  return c ? c->no_method : &kNoMethod;
}

const char* class_name(u16 handle) {
  ClassRecord* c = record(handle);
  return c ? symbol_name(c->name) : "";
}

u16 class_superclass(u16 handle) {
  ClassRecord* c = record(handle);
  return c ? c->superclass : 0;
}

void set_class_superclass(u16 handle, u16 superclass) {
  if (ClassRecord* c = record(handle)) c->superclass = superclass;
}

void release_classes() {
  for (u16 i = 0; i < classes.count; ++i) {
    mem_free(classes.table[i]->messages);
    mem_free(classes.table[i]);
  }
  mem_free(classes.table);
  // Clearing started as well lets a later new_class install PUSHSUPER again.
  classes = ClassState{};
  install_opcode(207, op_invalid);
}

void fn_classname() {
  const Item& self = vm.base[1];
  // The class is read from the body, not from aux, so a self pushed by PUSHSUPER still reports its
  // own class.
  const u16 klass = self.is_array() && self.v.obj ? self.v.obj->klass : 0;
  if (klass) {
    ret_string(class_name(klass));
    return;
  }
  const char* name;
  switch (self.type) {
    case T_WORD:
    case T_LONG:
    case T_DOUBLE: name = "NUMERIC"; break;
    case T_DATE: name = "DATE"; break;
    case T_LOGICAL: name = "LOGICAL"; break;
    case T_STRING:
    case T_MEMO: name = "CHARACTER"; break;
    case T_BLOCK: name = "BLOCK"; break;
    default: name = self.is_array() ? "ARRAY" : "NIL"; break;
  }
  ret_string(name);
}

void fn_classh() {
  const Item& self = vm.base[1];
  ret_long(self.is_array() && self.v.obj ? self.v.obj->klass : 0);
}

}  // namespace xbr
