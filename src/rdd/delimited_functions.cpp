// Native functions that copy records of the current table to a delimited
// text file and append records from one.
//
// __DBCOPYDELIM(cFile, [cDelimiter], [aFields], [bFor], [bWhile], [nNext],
// [nRecord], [lRest]) writes one line per record of the scope (CR LF after
// each): the values of the fields aFields names (all by default), separated
// by cDelimiter (one character, "," by default).  Character and memo values
// are written between double quotes without their trailing blanks, a quote
// inside doubled; numbers as their text without leading blanks; dates as
// YYYYMMDD (nothing for an empty date); logicals as T or F.
//
// __DBAPPDELIM(cFile, [cDelimiter], [aFields]) appends one record per
// non-empty line of cFile, its values taken in order into the fields
// aFields names (all by default); a line with fewer values leaves the rest
// blank, one with more drops the surplus.  A quoted value may hold the
// delimiter and line breaks.  Numbers are read as text, dates as YYYYMMDD,
// logicals are true for T, t, Y and y.  A Ctrl-Z ends the text.
//
// cFile takes the extension ".txt" when it has none.  A file that cannot
// be created or opened is the DBCMD error 20/1004 or 21/1001 (can retry,
// can default); argument errors are DBCMD 1005 (no file name), 1009 (a
// delimiter that is not one character other than a quote or a line break,
// a bad field list or scope parameter) and 1012 (a text to be written over
// a table file that an area holds open).
#include <cstring>

#include "convert/dates.h"
#include "convert/numbers.h"
#include "core/error_descriptor.h"
#include "core/memory.h"
#include "errors/raise.h"
#include "os/file_layer.h"
#include "rdd/database.h"
#include "rdd/database_functions.h"
#include "rdd/field_list.h"
#include "rdd/field_values.h"
#include "rdd/method_table.h"
#include "rdd/scope_arguments.h"
#include "rdd/scopes.h"
#include "rdd/side_tables.h"
#include "rdd/workarea.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kFileMissing = 1005;
constexpr u16 kArgument = 1009;
constexpr u16 kCannotCreate = 1004;
constexpr u16 kCannotOpen = 1001;
constexpr u16 kWriteFailed = 1011;
constexpr u16 kOntoOpenTable = 1012;
constexpr u32 kFlushAt = 32768;
constexpr char kQuote = '"';

bool unwinding() { return vm.call_status == kUnwind; }

void ret_nil_unless_unwinding() {
  if (!unwinding()) ret_nil();
}

const Item* file_parameter() {
  const Item* file = par_item(1);
  if (file && (file->type & MASK_STRING) && file->length() > 0) return file;
  raise_argument("DBCMD", kFileMissing, 0);
  return nullptr;
}

// The delimiter parameter 2 gives; 0 after its argument error.
char delimiter_parameter() {
  const Item* d = par_item(2);
  if (!d || d->type == T_NIL) return ',';
  if ((d->type & MASK_STRING) && d->length() == 1) {
    const char c = string_text(*d)[0];
    if (c != kQuote && c != '\r' && c != '\n') return c;
  }
  raise_argument("DBCMD", kArgument, 0);
  return 0;
}

// Opens or creates the text file, retrying while the error block says so;
// an invalid handle after the error.
Handle open_text(const Item& file, bool create, const char* operation) {
  char* name = mem_strndup(string_text(file), file.length());
  ErrorDescriptor d{};
  d.severity = 2;
  d.flags = EF_CANRETRY | EF_CANDEFAULT;
  d.subcode = create ? kCannotCreate : kCannotOpen;
  d.subsystem = "DBCMD";
  d.operation = operation;
  const u16 mode = create ? FO_CREATE | FO_READWRITE | FO_EXCLUSIVE : FO_SHARED;
  Handle h = platform::INVALID_HANDLE_VALUE;
  for (;;) {
    h = open_search(name, ".txt", mode, nullptr, &d);
    if (h != platform::INVALID_HANDLE_VALUE) break;
    char reported[FILE_NAME_SIZE];
    std::strcpy(reported, file_layer.candidate);
    d.filename = reported;
    const u16 status = raise_plain(d);
    d.filename = nullptr;
    if (status != 1) break;
  }
  mem_free(name);
  return h;
}

// ---------------------------------------------------------------------------
// Writing

struct Writer {
  Handle file;
  char delimiter;
  const FieldList* fields;
  char* buffer;
  u32 used;
  u32 capacity;
  u64 offset;
  u32 failed;
};

void put_bytes(Writer& w, const char* bytes, u32 n) {
  if (w.used + n > w.capacity) {
    u32 capacity = w.capacity * 2;
    while (capacity < w.used + n) capacity *= 2;
    char* grown = static_cast<char*>(mem_alloc(capacity));
    std::memcpy(grown, w.buffer, w.used);
    mem_free(w.buffer);
    w.buffer = grown;
    w.capacity = capacity;
  }
  std::memcpy(w.buffer + w.used, bytes, n);
  w.used += n;
}

void put_char(Writer& w, char c) { put_bytes(w, &c, 1); }

u16 flush_writer(Writer& w) {
  if (w.used == 0 || w.failed) return w.failed ? 1 : 0;
  const u32 wrote = file_write_at(w.file, w.offset, w.buffer, w.used);
  if (wrote != w.used) {
    w.failed = 1;
    ErrorDescriptor d{};
    d.severity = 2;
    d.gencode = 24;
    d.subcode = kWriteFailed;
    d.oscode = file_last_error();
    d.subsystem = "DBCMD";
    d.operation = "__DBCOPYDELIM";
    const u16 status = raise_plain(d);
    return status ? status : 1;
  }
  w.offset += w.used;
  w.used = 0;
  return 0;
}

void put_value(Writer& w, const FieldRecord& f, const Item& v) {
  if (v.type & MASK_STRING) {
    const char* text = string_text(v);
    u32 n = v.length();
    while (n > 0 && text[n - 1] == ' ') --n;
    put_char(w, kQuote);
    for (u32 i = 0; i < n; ++i) {
      if (text[i] == kQuote) put_char(w, kQuote);
      put_char(w, text[i]);
    }
    put_char(w, kQuote);
  } else if (v.type & MASK_NUMERIC) {
    char digits[number_text_room(255, 255)];
    const double x = v.type == T_DOUBLE ? v.v.d : v.v.l;
    FormatFixed(x, f.len, f.dec, digits);
    u32 start = 0;
    while (start < f.len && digits[start] == ' ') ++start;
    put_bytes(w, digits + start, f.len - start);
  } else if (v.type == T_DATE) {
    if (v.v.u != 0) {
      char digits[8];
      DateToDigits(digits, static_cast<i32>(v.v.u));
      put_bytes(w, digits, 8);
    }
  } else if (v.type == T_LOGICAL) {
    put_char(w, v.v.u ? 'T' : 'F');
  }
}

u16 write_line(WorkArea* wa, void* context) {
  Writer& w = *static_cast<Writer*>(context);
  for (u16 i = 0; i < w.fields->count; ++i) {
    const u16 index = w.fields->index[i];
    if (i > 0) put_char(w, w.delimiter);
    if (u16 status = push_field_value(wa, index)) return status;
    put_value(w, wa->fields[index], stack_top());
    pop();
  }
  put_bytes(w, "\r\n", 2);
  return w.used >= kFlushAt ? flush_writer(w) : 0;
}

// ---------------------------------------------------------------------------
// Reading

struct Reader {
  const char* text;
  u32 length;
  u32 at;
  char delimiter;
};

bool at_line_end(const Reader& r) {
  return r.at >= r.length || r.text[r.at] == '\r' || r.text[r.at] == '\n';
}

void skip_line_end(Reader& r) {
  if (r.at < r.length && r.text[r.at] == '\r') ++r.at;
  if (r.at < r.length && r.text[r.at] == '\n') ++r.at;
}

// The next value of the line into out (quotes removed); the position is
// left on the delimiter or the line's end.
void read_value(Reader& r, char** out, u32* n, u32* capacity) {
  *n = 0;
  auto keep = [&](char c) {
    if (*n == *capacity) {
      *capacity *= 2;
      char* grown = static_cast<char*>(mem_alloc(*capacity));
      std::memcpy(grown, *out, *n);
      mem_free(*out);
      *out = grown;
    }
    (*out)[(*n)++] = c;
  };
  if (r.at < r.length && r.text[r.at] == kQuote) {
    ++r.at;
    while (r.at < r.length) {
      const char c = r.text[r.at++];
      if (c != kQuote) {
        keep(c);
      } else if (r.at < r.length && r.text[r.at] == kQuote) {
        keep(kQuote);
        ++r.at;
      } else {
        break;
      }
    }
  }
  // Unquoted text, or what follows a closing quote, up to the delimiter.
  while (!at_line_end(r) && r.text[r.at] != r.delimiter) keep(r.text[r.at++]);
}

// The value text stored into field index of wa.
u16 store_value(WorkArea* wa, u16 index, const char* text, u32 n) {
  const FieldRecord& f = wa->fields[index];
  Item v;
  if (f.type & MASK_STRING) {
    push_string(text, n);
    const u16 status = wa->methods->putValue(wa, index, &stack_top());
    pop();
    return status;
  }
  if (f.type & MASK_NUMERIC) {
    u32 start = 0;
    while (start < n && text[start] == ' ') ++start;
    set_double(v, TextToNumber(text + start, n - start), f.len, f.dec);
  } else if (f.type == T_DATE) {
    u32 start = 0;
    while (start < n && text[start] == ' ') ++start;
    set_date(v, n - start >= 8 ? static_cast<u32>(DateFromDigits(text + start, 8)) : 0);
  } else if (f.type == T_LOGICAL) {
    u32 start = 0;
    while (start < n && text[start] == ' ') ++start;
    const char c = start < n ? text[start] : 'F';
    set_logical(v, c == 'T' || c == 't' || c == 'Y' || c == 'y');
  } else {
    return 0;
  }
  return wa->methods->putValue(wa, index, &v);
}

u16 append_lines(WorkArea* wa, Reader& r, const FieldList& fields) {
  u32 capacity = 256;
  char* value = static_cast<char*>(mem_alloc(capacity));
  u16 status = 0;
  while (status == 0 && r.at < r.length) {
    if (at_line_end(r)) {
      skip_line_end(r);
      continue;
    }
    status = wa->methods->append(wa, 1);
    for (u16 i = 0; status == 0; ++i) {
      u32 n = 0;
      read_value(r, &value, &n, &capacity);
      if (i < fields.count) status = store_value(wa, fields.index[i], value, n);
      if (at_line_end(r)) break;
      ++r.at;  // the delimiter
    }
    if (status == 0) skip_line_end(r);
  }
  mem_free(value);
  return status;
}

}  // namespace

void fn_dbcopydelim() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* file = file_parameter();
  if (!file) return;
  const char delimiter = delimiter_parameter();
  if (!delimiter) return;
  FieldList fields{};
  if (!field_list(wa, par_item(3), &fields)) return;
  ScopeInfo scope;
  if (!scope_arguments(4, &scope)) {
    free_field_list(&fields);
    return;
  }
  // A text written over a table file in use would destroy the table.
  if (names_open_table(*file, wa->methods, ".txt")) {
    free_field_list(&fields);
    raise_argument("DBCMD", kOntoOpenTable, 0);
    return;
  }
  const Handle h = open_text(*file, true, "__DBCOPYDELIM");
  if (h != platform::INVALID_HANDLE_VALUE) {
    Writer w{h, delimiter, &fields, static_cast<char*>(mem_alloc(kFlushAt)), 0, kFlushAt, 0, 0};
    if (scope_loop(wa, scope, write_line, &w) == 0) flush_writer(w);
    mem_free(w.buffer);
    file_close(h);
  }
  free_field_list(&fields);
  ret_nil_unless_unwinding();
}

void fn_dbappdelim() {
  WorkArea* wa = current_workarea_or_raise();
  if (!wa) return;
  const Item* file = file_parameter();
  if (!file) return;
  const char delimiter = delimiter_parameter();
  if (!delimiter) return;
  FieldList fields{};
  if (!field_list(wa, par_item(3), &fields)) return;
  const Handle h = open_text(*file, false, "__DBAPPDELIM");
  if (h != platform::INVALID_HANDLE_VALUE) {
    const u64 size = file_size(h);
    // The whole text is read at once; a text the 32-bit counts cannot hold
    // is refused as a read failure.
    const u32 length = size == kNoFileSize || size > 0x7FFFFFFFu ? 0 : static_cast<u32>(size);
    char* text = static_cast<char*>(mem_alloc(length + 1));
    const u32 got = length ? file_read_at(h, 0, text, length) : 0;
    file_close(h);
    if (got != length || (size != 0 && length == 0)) {
      ErrorDescriptor d{};
      d.severity = 2;
      d.gencode = 23;
      d.subcode = 1010;
      d.oscode = file_last_error();
      d.subsystem = "DBCMD";
      d.operation = "__DBAPPDELIM";
      raise_plain(d);
    } else {
      u32 end = 0;
      while (end < length && text[end] != '\x1A') ++end;
      Reader r{text, end, 0, delimiter};
      append_lines(wa, r, fields);
    }
    mem_free(text);
  }
  free_field_list(&fields);
  ret_nil_unless_unwinding();
}

}  // namespace xbr
