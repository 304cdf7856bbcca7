// The table transfer commands dbf2pg and pg2dbf (see pg_tools_command.h).
#include "app/pg_tools_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/memory.h"
#include "core/symbols.h"
#include "rdd/ntx/ntx_format.h"
#include "rdd/pgsql/pg_area.h"
#include "rdd/workareas.h"
#include "values/api.h"
#include "values/heap.h"
#include "values/item.h"
#include "values/stack.h"
#include "values/upcalls.h"
#include "vm/vm.h"

namespace xbr {

namespace {

// One argument of a native called from here.
struct Arg {
  // The kind decides which one of the fields below invoke() reads; the others are ignored.
  enum Kind { NIL, TEXT, LOGICAL, ITEM } kind;
  std::string text;
  bool logical = false;
  // Borrowed: the item must stay alive until invoke() has pushed its copy.
  const Item* item = nullptr;
};
Arg nil() { return Arg{Arg::NIL, "", false, nullptr}; }
Arg str(const std::string& s) { return Arg{Arg::TEXT, s, false, nullptr}; }
Arg flag(bool b) { return Arg{Arg::LOGICAL, "", b, nullptr}; }
Arg item(const Item* it) { return Arg{Arg::ITEM, "", false, it}; }

// Calls the native or procedure of that name; false when an error unwound.
bool invoke(const char* name, const std::vector<Arg>& args) {
  // The symbol and a nil go below the arguments, and the count given to DoCall covers the
  // arguments alone.
  push_symbol(find_or_create(name));
  push_nil();
  for (const Arg& a : args) {
    switch (a.kind) {
      case Arg::NIL: push_nil(); break;
      case Arg::TEXT: push_string(a.text.data(), static_cast<u32>(a.text.size())); break;
      case Arg::LOGICAL: push_logical(a.logical); break;
      case Arg::ITEM: push_copy(*a.item); break;
    }
  }
  DoCall(static_cast<u16>(args.size()));
  return vm.call_status != kUnwind;
}

bool on_terminal() { return isatty(2) != 0; }

void progress(const char* what, u32 n, u32 total, bool done) {
  if (!on_terminal()) return;
  // Between the first and last record only every thousandth is shown; the carriage return makes
  // each report overwrite the one before, and the final one ends the line.
  if (!done && n % 1000 != 0) return;
  std::fprintf(stderr, "\r%s: %u of %u records%s", what, n, total, done ? "\n" : "");
  std::fflush(stderr);
}

// A memo of the source area's current record as an owned copy.
void take_memo(WorkArea* src, u16 k, char** text, u32* length) {
  u32 n = 0;
  src->methods->getVarLen(src, k, &n);
  *text = nullptr;
  *length = 0;
  if (n == 0) return;
  char* body = new_string(n);
  (void)body;
  Item* value = pool_alloc(&return_item());
  // When the read fails, the text stays null and the length 0, just as for an empty memo, and the
  // caller gets no error. The pool item is released either way.
  if (src->methods->getValue(src, k, value) == 0) {
    *length = value->length();
    *text = mem_strndup(string_text(*value), *length);
  }
  pool_release(value);
}

// The index's header: its key and FOR texts and flags; false with a message.
bool read_ntx_header(const std::string& file, NtxHeader* h) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dbf2pg: cannot open %s\n", file.c_str());
    return false;
  }
  u8 page[kNtxPage] = {};
  in.read(reinterpret_cast<char*>(page), sizeof page);
  const u32 got = static_cast<u32>(in.gcount());
  in.seekg(0, std::ios::end);
  const u64 size = static_cast<u64>(in.tellg());
  const char* why = "";
  if (!ntx_parse_header(page, got, size, h, &why)) {
    std::fprintf(stderr, "dbf2pg: %s is not a sound index: %s\n", file.c_str(), why);
    return false;
  }
  return true;
}

// ORDCONDSET and ORDCREATE of one order in the current area.
bool make_order(const std::string& file, const char* tag, const char* key, const char* forText, bool unique,
                bool descending) {
  // A plain order goes straight to ORDCREATE. The condition call is needed only for a FOR text or
  // descending order, which travel as its first and eleventh arguments.
  if (forText[0] || descending) {
    if (!invoke("ORDCONDSET", {forText[0] ? str(forText) : nil(), nil(), nil(), nil(), nil(), nil(), nil(), nil(),
                               nil(), nil(), flag(descending)}))
      return false;
  }
  return invoke("ORDCREATE", {str(file), tag[0] ? str(tag) : nil(), str(key), nil(), flag(unique)});
}

// The directory is cut off first, so a dot in a directory name does no harm, and then only the
// last extension goes: "/data/old.d/cust.a.ntx" gives "cust.a".
std::string name_part(const std::string& path) {
  std::string n = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = n.find_last_of('.');
  return dot == std::string::npos ? n : n.substr(0, dot);
}

bool dbf2pg(const std::vector<std::string>& names) {
  const std::string& dbf = names[0];
  // headers[i - 1] belongs to names[i], since names[0] is the table; `names` must not be empty.
  // All headers are read before anything is created on the server, so an unusable index stops the
  // command early.
  std::vector<NtxHeader> headers(names.size() - 1);
  for (size_t i = 1; i < names.size(); ++i)
    if (!read_ntx_header(names[i], &headers[i - 1])) return false;
  if (!invoke("DBUSEAREA", {flag(true), str("DBF"), str(dbf), str("XBRSOURCE"), flag(false), flag(true)}))
    return false;
  WorkArea* src = current_workarea();
  if (!src) return false;
  if (!invoke("DBSTRUCT", {})) return false;
  // The structure is kept in a pool item because it arrives as the return value, which later calls
  // replace.
  Item* structure = pool_alloc(&return_item());
  const bool made = invoke("DBCREATE", {str(dbf), item(structure), str("PGSQL")});
  pool_release(structure);
  if (!made) return false;
  if (!invoke("DBUSEAREA", {flag(true), str("PGSQL"), str(dbf), str("XBRTARGET"), flag(false), flag(false)}))
    return false;
  PgArea* dst = pga(current_workarea());
  u32 total = 0;
  src->methods->recCount(src, &total);
  char message[kPgMessageSize];
  PgText copy{};
  text_add(&copy, "COPY ");
  text_add(&copy, dst->qualified);
  // The record number and the deletion mark are sent as columns of their own, so records keep
  // their numbers on the server and deleted ones are carried over too.
  text_add(&copy, " (\"xbr$recno\", \"xbr$deleted\"");
  if (dst->columns[0]) {
    text_add(&copy, ", ");
    text_add(&copy, dst->columns);
  }
  text_add(&copy, ") FROM STDIN");
  bool ok = pg_set_patience(dst->link, true, message) && pg_copy_begin(dst->link, text_c(&copy), message);
  text_free(&copy);
  const u16 fields = dst->fieldCount;
  std::vector<const char*> values(fields + 1);
  std::vector<int> lengths(fields + 1);
  std::vector<char*> store(fields + 1);
  PgText batch{};
  for (u32 n = 1; ok && n <= total; ++n) {
    if (src->methods->goTo(src, n) != 0) return false;
    u8* record = nullptr;
    if (src->methods->getRec(src, &record) != 0) return false;
    // The raw record goes into the target's buffer so that field_params() can turn it into server
    // values from there. This relies on both areas having the same layout, the target having been
    // created from the source's structure.
    std::memcpy(dst->buffer, record, dst->recordLen);
    for (u16 k = 0; k < fields; ++k) {
      // Drops the memo texts of the previous record first; otherwise they would leak, or show up
      // again in a record whose memo is empty.
      mem_free(dst->memoText[k]);
      dst->memoText[k] = nullptr;
      dst->memoLength[k] = 0;
      if (dst->fields[k].type == T_MEMO) take_memo(src, k, &dst->memoText[k], &dst->memoLength[k]);
    }
    field_params(dst, values.data(), lengths.data(), store.data());
    // One text line for COPY, fields parted by tabs: record 7, deleted, with the values AB and
    // null becomes 7, t, AB and \N.
    text_add_u32(&batch, n);
    text_add(&batch, record[0] == '*' ? "\tt" : "\tf");
    for (u16 k = 0; k < fields; ++k) {
      text_add(&batch, "\t");
      if (values[k]) text_add_copy(&batch, values[k], static_cast<u32>(std::strlen(values[k])));
      else text_add(&batch, "\\N");
      // Released only now, after the value has been added to the batch, as values[k] may point
      // into it.
      mem_free(store[k]);
    }
    text_add(&batch, "\n");
    // Lines are gathered until they pass 1 MiB (1048576 bytes) and go out in one send; the buffer
    // is then refilled from its start. What is left after the loop is sent below.
    if (batch.length > (1u << 20)) {
      ok = pg_copy_send(dst->link, batch.data, batch.length, message);
      batch.length = 0;
    }
    progress("dbf2pg", n, total, false);
  }
  if (ok && batch.length) ok = pg_copy_send(dst->link, batch.data, batch.length, message);
  text_free(&batch);
  if (ok) ok = pg_copy_end(dst->link, message);
  if (!ok) {
    std::fprintf(stderr, "dbf2pg: COPY %s.%s: %s\n", dst->schema, dst->table, message);
    return false;
  }
  progress("dbf2pg", total, total, true);
  // The sequence is brought up to the records at close.
  dst->headerStale = 1;
  // The rows went in by COPY and not through the area's own append, so its record count is set by
  // hand before the close.
  dst->recCount = total;
  if (!invoke("DBCLOSEAREA", {})) return false;
  if (!invoke("DBUSEAREA", {flag(true), str("PGSQL"), str(dbf), str("XBRTARGET"), flag(false), flag(false)}))
    return false;
  // The orders are created after the rows are in and the table has been opened again. Each takes
  // the index file's bare name: cust.ntx gives the order file cust.
  for (size_t i = 0; i < headers.size(); ++i) {
    const NtxHeader& h = headers[i];
    if (!make_order(name_part(names[i + 1]), h.tag, h.key, h.forText, h.unique != 0, h.descending != 0))
      return false;
    if (on_terminal()) std::fprintf(stderr, "dbf2pg: order %s on %s\n", name_part(names[i + 1]).c_str(), h.key);
  }
  return invoke("DBCLOSEALL", {});
}

bool pg2dbf(const std::string& table) {
  if (!invoke("DBUSEAREA", {flag(true), str("PGSQL"), str(table), str("XBRSOURCE"), flag(true), flag(true)}))
    return false;
  PgArea* src = pga(current_workarea());
  if (!invoke("DBSTRUCT", {})) return false;
  Item* structure = pool_alloc(&return_item());
  const std::string file = std::string(src->table) + ".dbf";
  const bool made = invoke("DBCREATE", {str(file), item(structure), str("DBFNTX")});
  pool_release(structure);
  if (!made) return false;
  if (!invoke("DBUSEAREA", {flag(true), str("DBFNTX"), str(file), str("XBRTARGET"), flag(false), flag(false)}))
    return false;
  WorkArea* dst = current_workarea();
  u32 total = 0;
  src->methods->recCount(src, &total);
  for (u32 n = 1; n <= total; ++n) {
    // Set only around the move and reset before the result is tested, so the early return does not
    // leave it on.
    src->travel = 1;
    const u16 moved = src->methods->goTo(src, n);
    src->travel = 0;
    if (moved != 0 || dst->methods->append(dst, 1) != 0) return false;
    if (dst->methods->putRec(dst, src->buffer) != 0) return false;
    // Memo texts are written after putRec(), because that call stores the whole record and would
    // overwrite memo fields set earlier. Empty memos are skipped.
    for (u16 k = 0; k < src->fieldCount; ++k) {
      if (src->fields[k].type != T_MEMO || src->memoLength[k] == 0) continue;
      push_string(src->memoText[k], src->memoLength[k]);
      // The text passes over the stack into a pool item, and the stack is popped at once so that
      // it is level again before putValue() is called.
      Item* value = pool_alloc(areas.top);
      pop();
      const u16 s = dst->methods->putValue(dst, k, value);
      pool_release(value);
      if (s != 0) return false;
    }
    progress("pg2dbf", n, total, false);
  }
  // The records are flushed before any index is built on them.
  if (dst->methods->flush(dst) != 0) return false;
  progress("pg2dbf", total, total, true);
  // Every order of the table, as an index file of its name.
  PgText sql{};
  text_add(&sql, "SELECT bag, tag, key_expr, for_expr, uniq, descend FROM ");
  text_add_ident(&sql, src->schema);
  text_add(&sql, ".\"xbr$orders\" WHERE tbl = $1 ORDER BY bag");
  // The table name is bound as $1 and not pasted into the statement, so quotes in it need no
  // escaping.
  const char* values[] = {src->table};
  u16 status = 0;
  PgRows* rows = run(src, nullptr, text_c(&sql), 1, values, nullptr, nullptr, "SELECT", 23, &status);
  text_free(&sql);
  if (!rows) return false;
  bool ok = true;
  for (int i = 0; ok && i < pg_row_count(rows); ++i) {
    const std::string bag = pg_value(rows, i, 0);
    ok = make_order(bag + ".ntx", pg_value(rows, i, 1), pg_value(rows, i, 2), pg_value(rows, i, 3),
                    pg_value(rows, i, 4)[0] == 't', pg_value(rows, i, 5)[0] == 't');
    if (ok && on_terminal()) std::fprintf(stderr, "pg2dbf: %s.ntx on %s\n", bag.c_str(), pg_value(rows, i, 2));
  }
  // Reached after a failed order as well, since the loop ends through `ok` and does not return.
  // The texts from pg_value() belong to the rows, so none may be used after this.
  pg_clear(rows);
  return ok && invoke("DBCLOSEALL", {});
}

void add_literal(std::string& s, const std::string& text) {
  s += "  PUSHSTR \"";
  // Taken as unsigned so that a byte above 0x7F prints as two hex digits: 0xE9 becomes \xE9. A
  // signed value would be widened with its sign and no longer fit that form.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      s += esc;
    }
  }
  s += "\"\n";
}

}  // namespace

// Builds a one-procedure module in assembler text that hands the command word and the names to
// __XBRPGTOOL, which does the transfer once the run-time is up. Needs argv[1]; dbf2pg takes one
// name or more, pg2dbf exactly one.
bool pg_tool_program_source(int argc, char** argv, std::string* source, std::string* error) {
  const std::string command = argv[1];
  const bool up = command == "dbf2pg";
  if (argc < 3 || (!up && argc != 3)) {
    *error = up ? "dbf2pg: give a table and its indexes: xbr dbf2pg TABLE.dbf [INDEX.ntx ...]"
                : "pg2dbf: give one table: xbr pg2dbf TABLE";
    return false;
  }
  for (int i = 2; i < argc; ++i)
    if (std::strlen(argv[i]) > 255) {
      *error = command + ": name too long: " + argv[i];
      return false;
    }
  std::string s =
      "module\n"
      "  symbol MAIN public\n"
      "  symbol __XBRPGTOOL\n"
      "proc MAIN\n"
      "  LINE 0\n"
      "  PUSHSYMNIL __XBRPGTOOL\n";
  add_literal(s, up ? "DBF2PG" : "PG2DBF");
  for (int i = 2; i < argc; ++i) add_literal(s, argv[i]);
  // The argument count is the command word plus the names: for `xbr dbf2pg a.dbf a.ntx` argc is 4,
  // so DO 3 passes DBF2PG and two names.
  s += "  DO " + std::to_string(argc - 1) + "\n  ENDPROC\nendproc\n";
  *source = std::move(s);
  return true;
}

void fn_xbrpgtool() {
  std::vector<std::string> names;
  // Parameters count from 1 and the first is the command word, so the names start at 2. Their
  // lengths are passed along, so the text is not cut at a zero byte.
  for (u16 i = 2; i <= par_count(); ++i) names.push_back(std::string(par_string(i), par_length(i)));
  const std::string command = par_count() >= 1 ? std::string(par_string(1), par_length(1)) : "";
  bool ok = false;
  // Without a name nothing runs and the call counts as failed.
  if (!names.empty()) ok = command == "DBF2PG" ? dbf2pg(names) : pg2dbf(names[0]);
  if (!ok) {
    push_symbol(find_or_create("ERRORLEVEL"));
    push_nil();
    push_long(1);
    DoCall(1);
  }
  ret_nil();
}

}  // namespace xbr
