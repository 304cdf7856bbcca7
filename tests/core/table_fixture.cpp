/*
 * Starts a run-time with the system modules and gives table tests their tools: calling natives,
 * catching the errors they raise, building argument values and inspecting tables and their files.
 * A native goes through attempt(), which turns an unwinding BREAK into a RaisedError and roots the
 * result in the pool; the table helpers such as create(), use(), get() and put() are built on it.
 * Before trap_errors() the default handler answers errors, so attempt() reports one as raised only
 * when a BREAK comes back. Items made by text(), array() and keep() stay rooted through kept_
 * until release_kept() or the end of the test.
 */
#include "table_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/symbols.h"
#include "rdd/workareas.h"
#include "values/arrays.h"
#include "values/heap.h"
#include "values/stack.h"
#include "vm/vm.h"

namespace xbr::test {

namespace {

// TRAP hands ERRORBLOCK a one-parameter block that pushes its argument, the error object, and
// BREAKs with it. That BREAK is what attempt() later sees as kUnwind.
constexpr const char* kProgram = R"(
module
  symbol MAIN public
  symbol ERRORBLOCK
  symbol TRAP public

proc MAIN
  LINE 0
  ENDPROC
endproc

; ERRORBLOCK({|e| BREAK(e)})
proc TRAP
  LINE 0
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    FRAME 1 0
    PUSHLOCAL 1
    BREAK
    ENDBLOCK
  }
  DO 1
  ENDPROC
endproc
)";

// Gives an empty string for an element that is not a string, so an unset operation or filename
// compares equal to "".
std::string element_text(const Item& object, u32 i) {
  Item e;
  set_nil(e);
  array_get(object, i, MASK_ANY, e);
  return (e.type & MASK_STRING) ? text_of(e) : "";
}

}  // namespace

// The INIT procedures register the drivers and install the default error
// handling, as for a program run by xbr; MAIN itself does nothing.
void TableTest::SetUp() {
  start_with_system(kProgram);
  run_application();
}

void TableTest::TearDown() {
  // The pool entries go back before the base class takes down the run-time they belong to.
  release_kept();
  RuntimeTest::TearDown();
}

void TableTest::trap_errors() { call("TRAP"); }

// A BREAK leaves kUnwind in vm.call_status and the error object as the call's value. The status is
// reset here so that the next native does not start in an unwinding machine.
Outcome TableTest::attempt(const char* name, const std::vector<Item>& args) {
  Outcome o;
  o.value = call(name, args);
  if (vm.call_status == kUnwind) {
    vm.call_status = 0;
    o.raised = true;
    o.error = error_of(o.value);
  }
  o.value = keep(o.value);
  return o;
}

// Items handed out earlier lose their root here, so string or array values must not be used after
// it.
void TableTest::release_kept() {
  for (Item* it : kept_) pool_release(it);
  kept_.clear();
}

// The pool entry is the root; the caller gets a plain copy of the Item that refers to the same
// body.
Item TableTest::keep(const Item& it) {
  Item* p = pool_alloc(&it);
  kept_.push_back(p);
  return *p;
}

Item TableTest::text(const std::string& s) {
  // new_string leaves the new string as the return item, so the bytes are filled in first and the
  // item is kept afterwards. Copying by size lets the text contain zero bytes.
  char* out = new_string(static_cast<u32>(s.size()));
  std::memcpy(out, s.data(), s.size());
  return keep(return_item());
}

// A number has no body on the heap, so it needs no root.
Item TableTest::number(double v, u16 width, u16 decimals) {
  Item it;
  set_double(it, v, width, decimals);
  return it;
}

Item TableTest::array(const std::vector<Item>& elements) {
  new_array(static_cast<u32>(elements.size()));
  Item a = keep(return_item());
  // Array elements count from 1, the vector from 0. The array is rooted before it is filled.
  for (u32 i = 0; i < elements.size(); ++i) array_put(a, i + 1, elements[i]);
  return a;
}

Item TableTest::structure(std::initializer_list<FieldSpec> fields) {
  std::vector<Item> rows;
  for (const FieldSpec& f : fields)
    rows.push_back(array({text(f.name), text(f.type), long_item(f.len), long_item(f.dec)}));
  return array(rows);
}

void TableTest::create(const std::string& file, std::initializer_list<FieldSpec> fields) {
  Outcome o = attempt("DBCREATE", {text(file), structure(fields)});
  // A fatal assertion returns only from this helper; the test is marked failed but its next
  // statement still runs.
  ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.subcode;
}

void TableTest::use(const std::string& file, const std::string& alias, bool shared, bool read_only,
                    const char* driver) {
  Outcome o = attempt("DBUSEAREA", {logical_item(true), text(driver), text(file),
                                    alias.empty() ? nil_item() : text(alias), logical_item(shared),
                                    logical_item(read_only)});
  ASSERT_FALSE(o.raised) << o.error.subsystem << "/" << o.error.gencode << "/" << o.error.subcode;
  ASSERT_NE(current_workarea(), nullptr);
}

WorkArea* TableTest::wa() {
  WorkArea* w = current_workarea();
  EXPECT_NE(w, nullptr);
  return w;
}

// The cast is unchecked, so the current table must have been opened by "DBF" or a driver built on
// it.
DbfArea* TableTest::dbf_area() { return static_cast<DbfArea*>(wa()); }

Item TableTest::get(const char* field) {
  // FIELDPOS answers 0 for an unknown name, so a misspelt field fails here before the number is
  // used.
  const i32 n = attempt("FIELDPOS", {text(field)}).value.v.l;
  EXPECT_GT(n, 0) << field;
  Outcome o = attempt("FIELDGET", {long_item(n)});
  EXPECT_FALSE(o.raised) << field << ": " << o.error.subsystem << "/" << o.error.subcode;
  return o.value;
}

Outcome TableTest::put(const char* field, const Item& value) {
  const i32 n = attempt("FIELDPOS", {text(field)}).value.v.l;
  EXPECT_GT(n, 0) << field;
  return attempt("FIELDPUT", {long_item(n), value});
}

u32 TableTest::recno() {
  Item out;
  set_long(out, 0, 7);
  // The driver's method is called directly, not through a native, so a table must be open in the
  // current area.
  wa()->methods->recNo(wa(), &out);
  return static_cast<u32>(out.v.l);
}

bool TableTest::eof() {
  u16 flag = 0;
  wa()->methods->eof(wa(), &flag);
  return flag != 0;
}

bool TableTest::bof() {
  u16 flag = 0;
  wa()->methods->bof(wa(), &flag);
  return flag != 0;
}

bool TableTest::deleted() {
  u16 flag = 0;
  wa()->methods->deleted(wa(), &flag);
  return flag != 0;
}

std::string TableTest::bytes_of(const std::string& file) const {
  // Reads the file through a stream of its own, so only what the driver has already written out is
  // seen. A file that cannot be opened gives an empty string.
  std::ifstream in(path(file), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TableTest::write_bytes(const std::string& file, const std::string& bytes) const {
  std::ofstream out(path(file), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Element 1 of the error object is a string used as a packed record: gencode at byte 2, oscode at
// 4, flags at 6 and subcode at 10, read as 16-bit numbers. Subsystem, operation and file name are
// the separate elements 3, 5 and 6.
RaisedError error_of(const Item& object) {
  RaisedError r;
  EXPECT_TRUE(object.is_array()) << object.type;
  if (!object.is_array()) return r;
  Item e;
  set_nil(e);
  array_get(object, 1, MASK_ANY, e);
  const u8* bytes = reinterpret_cast<const u8*>(string_text(e));
  r.gencode = load_u16(bytes + 2);
  r.oscode = load_u16(bytes + 4);
  r.flags = load_u16(bytes + 6);
  r.subcode = load_u16(bytes + 10);
  r.subsystem = element_text(object, 3);
  r.operation = element_text(object, 5);
  r.filename = element_text(object, 6);
  return r;
}

// Whatever is not T_DOUBLE is read as a long, so the caller must know that the item is numeric.
double number_of(const Item& it) { return it.type == T_DOUBLE ? it.v.d : it.v.l; }

std::string descriptor(const char* name, char type, u16 width, u8 decimals) {
  std::string d(32, '\0');
  std::memcpy(d.data(), name, std::strlen(name));
  d[11] = type;
  d[16] = static_cast<char>(width & 0xFF);
  // Character fields spread their width over bytes 16 and 17: 300 is 0x012C, stored as 2C 01. For
  // other types byte 17 holds the decimals.
  d[17] = static_cast<char>(type == 'C' ? width >> 8 : decimals);
  return d;
}

std::string dbf_header(u8 version, u32 records, const std::vector<std::string>& descriptors, u16 record_length,
                       bool pair_terminator) {
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  // Bytes 1 to 3 are the date of last update: the year less 1900, the month and the day.
  h[1] = 120;
  h[2] = 6;
  h[3] = 15;
  // With one field the length is 32 + 32 + 2 = 66, or 65 when the terminator is the single byte
  // 0x0D.
  const u16 header_length = static_cast<u16>(32 + 32 * descriptors.size() + (pair_terminator ? 2 : 1));
  store_u32(reinterpret_cast<u8*>(h.data()) + 4, records);
  store_u16(reinterpret_cast<u8*>(h.data()) + 8, header_length);
  store_u16(reinterpret_cast<u8*>(h.data()) + 10, record_length);
  for (const std::string& d : descriptors) h += d;
  h += '\x0D';
  if (pair_terminator) h += '\0';
  return h;
}

}  // namespace xbr::test
