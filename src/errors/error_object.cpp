// The class "ERROR" and its 30 messages, ERRORBLOCK and NETERR.
#include "errors/error_object.h"

#include <cstring>

#include "core/symbols.h"
#include "errors/error_text.h"
#include "errors/raise.h"
#include "values/api.h"
#include "values/arrays.h"
#include "values/classes.h"
#include "values/heap.h"
#include "values/stack.h"
#include "values/frame.h"
#include "values/upcalls.h"

namespace xbr {

// Builds error objects as seven-element arrays tagged with a class, and answers the messages sent
// to them. Each message runs as a native function that finds the object at vm.base[1] and its
// argument through par_item(1), then leaves its result in return_item(). Numbers and flags are
// packed into one binary string in the first element, while texts, arguments and cargo have
// elements of their own. The class is registered when the first object is made. The state below
// also holds the handler block, the network error flag and what is needed to locate the raising
// frame.
ErrorState errors{};

namespace {

// Byte offsets into the descriptor string. Each field is a 16-bit little-endian number, so the
// offsets step by 2.
enum Field : u32 { F_SEVERITY = 0, F_GENCODE = 2, F_OSCODE = 4, F_FLAGS = 6, F_TRIES = 8, F_SUBCODE = 10 };
// Positions count from 1. new_error_object relies on E_SUBSYSTEM to E_FILENAME being consecutive,
// and its array size must cover E_CARGO.
enum Element : u32 { E_DESCRIPTOR = 1, E_ARGS = 2, E_SUBSYSTEM = 3, E_DESCRIPTION = 4, E_OPERATION = 5,
                     E_FILENAME = 6, E_CARGO = 7 };

Item& self_object() { return vm.base[1]; }
// Element i of the object; NIL past its length (code may have shrunk the
// array, and what lies beyond its length is neither live nor scanned).
const Item& element(u32 i) {
  // Static, because the function answers a reference that must outlive the call.
  static const Item nil{};
  const HeapObject* o = self_object().v.obj;
  return i <= o->length ? o->body.elements[i - 1] : nil;
}

// Answers 0 when the descriptor is not a string or is too short, so the read never passes its end.
// Bytes 01 02 at the offset read as 513.
u16 field(u32 offset) {
  const Item& d = element(E_DESCRIPTOR);
  if (!(d.type & MASK_STRING) || d.length() < kDescriptorBytes) return 0;
  return load_u16(reinterpret_cast<const u8*>(string_text(d)) + offset);
}

// The descriptor string is rebuilt rather than changed in place: string
// bodies are shared between copies.
void set_field(u32 offset, u16 value) {
  // Starts from zeros, so an unusable descriptor is replaced by one whose other fields are all 0.
  u8 bytes[kDescriptorBytes] = {};
  const Item& d = element(E_DESCRIPTOR);
  if ((d.type & MASK_STRING) && d.length() >= kDescriptorBytes) std::memcpy(bytes, string_text(d), kDescriptorBytes);
  store_u16(bytes + offset, value);
  array_put_text(self_object(), E_DESCRIPTOR, reinterpret_cast<const char*>(bytes), kDescriptorBytes);
}

// A setter answers the argument it was given, or NIL when there was none.
void return_argument() {
  Item* arg = par_item(1);
  if (arg) return_item() = *arg;
  else set_nil(return_item());
}

void setter_argument_error() {
  raise_generic(1, "ERROR", 0, EF_CANSUBSTITUTE);
}

// Getters.
void m_classname() { ret_string("ERROR"); }
void m_element(u32 e) { return_item() = element(e); }
void m_subsystem() { m_element(E_SUBSYSTEM); }
void m_description() { m_element(E_DESCRIPTION); }
void m_operation() { m_element(E_OPERATION); }
void m_filename() { m_element(E_FILENAME); }
void m_args() { m_element(E_ARGS); }
void m_cargo() { m_element(E_CARGO); }
void m_subcode() { ret_long(field(F_SUBCODE)); }
void m_gencode() { ret_long(field(F_GENCODE)); }
void m_oscode() { ret_long(field(F_OSCODE)); }
void m_severity() { ret_long(field(F_SEVERITY)); }
void m_tries() { ret_long(field(F_TRIES)); }
void m_candefault() { ret_logical(field(F_FLAGS) & EF_CANDEFAULT); }
void m_canretry() { ret_logical(field(F_FLAGS) & EF_CANRETRY); }
void m_cansubstitute() { ret_logical(field(F_FLAGS) & EF_CANSUBSTITUTE); }

// Numeric setters: a number of 0 or more, else the "ERROR" argument error.
void set_number(u32 offset) {
  Item* arg = par_item(1);
  // The type picks the union member to compare, since v.l and v.d are different views of the Item.
  // 0 passes, -1 does not.
  if (!arg || !(arg->type & MASK_NUMERIC) || (arg->type == T_LONG ? arg->v.l < 0 : arg->v.d < 0)) {
    setter_argument_error();
    return;
  }
  // Only the low 16 bits are kept: 65537 is stored as 1.
  u16 value = static_cast<u16>(to_int32(*arg));
  set_field(offset, value);
  // A new GENCODE also replaces the description with the standard text, so a custom description
  // has to be set after it.
  if (offset == F_GENCODE) {
    const char* text = error_text(value);
    array_put_text(self_object(), E_DESCRIPTION, text, static_cast<u32>(std::strlen(text)));
  }
  return_argument();
}
void m_set_subcode() { set_number(F_SUBCODE); }
void m_set_gencode() { set_number(F_GENCODE); }
void m_set_oscode() { set_number(F_OSCODE); }
void m_set_severity() { set_number(F_SEVERITY); }
void m_set_tries() { set_number(F_TRIES); }

// Sets or clears one bit and keeps the others: with flags 5, clearing flag 4 leaves 1. An argument
// that is not logical changes nothing but is still answered.
void set_flag(u16 flag) {
  Item* arg = par_item(1);
  if (arg && arg->type == T_LOGICAL) {
    u16 flags = field(F_FLAGS);
    set_field(F_FLAGS, static_cast<u16>(arg->v.u ? (flags | flag) : (flags & ~flag)));
  }
  return_argument();
}
void m_set_candefault() { set_flag(EF_CANDEFAULT); }
void m_set_canretry() { set_flag(EF_CANRETRY); }
void m_set_cansubstitute() { set_flag(EF_CANSUBSTITUTE); }

// A rejected argument leaves the element as it was and raises no error, unlike in set_number. The
// argument is answered either way.
void set_element_if(u32 e, bool (*accept)(const Item&)) {
  Item* arg = par_item(1);
  if (arg && accept(*arg)) array_put(self_object(), e, *arg);
  return_argument();
}
bool is_string(const Item& it) { return (it.type & MASK_STRING) != 0; }
bool is_array(const Item& it) { return it.is_array(); }
// Because of this test, assigning NIL cannot clear the cargo.
bool not_nil(const Item& it) { return it.type != T_NIL; }
void m_set_subsystem() { set_element_if(E_SUBSYSTEM, is_string); }
void m_set_operation() { set_element_if(E_OPERATION, is_string); }
void m_set_description() { set_element_if(E_DESCRIPTION, is_string); }
void m_set_filename() { set_element_if(E_FILENAME, is_string); }
void m_set_args() { set_element_if(E_ARGS, is_array); }
void m_set_cargo() { set_element_if(E_CARGO, not_nil); }

struct Message {
  const char* name;
  Function fn;
};

// Registered in this order.
const Message kMessages[] = {
    {"CLASSNAME", {m_classname, nullptr, nullptr}},
    {"SUBSYSTEM", {m_subsystem, nullptr, nullptr}},
    {"SUBCODE", {m_subcode, nullptr, nullptr}},
    {"GENCODE", {m_gencode, nullptr, nullptr}},
    {"OSCODE", {m_oscode, nullptr, nullptr}},
    {"SEVERITY", {m_severity, nullptr, nullptr}},
    {"CANDEFAULT", {m_candefault, nullptr, nullptr}},
    {"CANRETRY", {m_canretry, nullptr, nullptr}},
    {"CANSUBSTITUTE", {m_cansubstitute, nullptr, nullptr}},
    {"OPERATION", {m_operation, nullptr, nullptr}},
    {"DESCRIPTION", {m_description, nullptr, nullptr}},
    {"FILENAME", {m_filename, nullptr, nullptr}},
    {"ARGS", {m_args, nullptr, nullptr}},
    {"TRIES", {m_tries, nullptr, nullptr}},
    {"CARGO", {m_cargo, nullptr, nullptr}},
    {"_SUBSYSTEM", {m_set_subsystem, nullptr, nullptr}},
    {"_SUBCODE", {m_set_subcode, nullptr, nullptr}},
    {"_GENCODE", {m_set_gencode, nullptr, nullptr}},
    {"_OSCODE", {m_set_oscode, nullptr, nullptr}},
    {"_SEVERITY", {m_set_severity, nullptr, nullptr}},
    {"_CANDEFAULT", {m_set_candefault, nullptr, nullptr}},
    {"_CANRETRY", {m_set_canretry, nullptr, nullptr}},
    {"_CANSUBSTITUTE", {m_set_cansubstitute, nullptr, nullptr}},
    {"_OPERATION", {m_set_operation, nullptr, nullptr}},
    {"_DESCRIPTION", {m_set_description, nullptr, nullptr}},
    {"_FILENAME", {m_set_filename, nullptr, nullptr}},
    {"_ARGS", {m_set_args, nullptr, nullptr}},
    {"_TRIES", {m_set_tries, nullptr, nullptr}},
    {"_CARGO", {m_set_cargo, nullptr, nullptr}},
};

void create_error_class() {
  constexpr u16 kCount = sizeof kMessages / sizeof kMessages[0];
  errors.error_class = new_class(kCount, find_or_create("ERROR"));
  // The class is given the address of each Function inside kMessages, which has static storage and
  // so stays valid.
  for (const Message& m : kMessages) add_message(errors.error_class, find_or_create(m.name), &m.fn);
}

}  // namespace

void new_error_object() {
  // A class handle of 0 means not registered yet. release_errors brings that state back.
  if (errors.error_class == 0) create_error_class();
  new_array(7);
  Item* obj = pool_alloc(&return_item());
  set_object_class(*obj, errors.error_class);
  const char zeros[kDescriptorBytes] = {};
  array_put_text(*obj, E_DESCRIPTOR, zeros, kDescriptorBytes);
  // ARGS and CARGO are not filled in here.
  for (u32 e = E_SUBSYSTEM; e <= E_FILENAME; ++e) array_put_text(*obj, e, "", 0);
  return_item() = *obj;
  pool_release(obj);
}

void release_errors() { errors = ErrorState{}; }

void fn_errorblock() {
  // The old block is copied to the result before its pool Item is released below.
  if (errors.block) return_item() = *errors.block;
  else set_nil(return_item());
  // Without arguments this is a plain query. Any argument drops the current block, and only a
  // block takes its place, so passing NIL uninstalls the handler.
  if (par_count() >= 1) {
    Item* arg = par_item(1);
    if (errors.block) {
      pool_release(errors.block);
      errors.block = nullptr;
    }
    if (arg && arg->type == T_BLOCK) errors.block = pool_alloc(arg);
  }
}

void fn_errcaller() {
  // Level 0 is the caller of this function (the handler itself).
  i32 level = 2;
  // FrameAt(n + 1) is level n: a raiser found at FrameAt(4) gives 3. Outside a handler, or when no
  // frame matches, the answer stays 2.
  if (errors.in_handler) {
    Item* frame = FrameAt(1);
    for (i32 n = 0; frame; ++n, frame = FrameAt(static_cast<u32>(n) + 1)) {
      if (frame_index(frame) == errors.raiser) {
        level = n;
        break;
      }
    }
  }
  ret_long(level);
}

void fn_neterr() {
  // The old flag is answered before the argument can change it. An argument that is not logical is
  // ignored.
  ret_logical(errors.net_error);
  Item* arg = par_item(1);
  if (arg && arg->type == T_LOGICAL) errors.net_error = arg->v.u ? 1 : 0;
}

}  // namespace xbr
