// Damaged tables: a DBF file (and its DBT) that is cut short, has a header or
// descriptor the driver cannot trust, a record count the file does not hold,
// or memo references that point nowhere.  Each damage is opened exclusive,
// shared and read-only, and then read whole: every field of every record
// through FIELDGET (memos included), DBGOBOTTOM, DBSKIP past the end and the
// phantom record there.  A damage is either refused at open with the
// corruption error (DBF 32/1012; a missing DBT is the memo open error
// 21/1002) or read as the driver defines it: never a crash, a hang, a
// sanitizer report, a value made of bytes that are not in the file, or a
// write to a file that was only read.
//
// Every file is written here byte by byte from one small valid table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "convert/dates.h"
#include "core/module_file.h"
#include "support/paths.h"
#include "table_fixture.h"
#include "values/arrays.h"

namespace xbr::test {
namespace {

// ---------------------------------------------------------------------------
// The bytes of the valid table.

void put_u16(std::string& s, size_t at, u16 v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void put_u32(std::string& s, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string header_bytes(u8 version, u32 count, u16 header_len, u16 record_len) {
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[1] = 124;  // 2024-05-17
  h[2] = 5;
  h[3] = 17;
  put_u32(h, 4, count);
  put_u16(h, 8, header_len);
  put_u16(h, 10, record_len);
  return h;
}

// The table every damage starts from, version 0x83 with its DBT:
//   NAME C 10, QTY N 6.2, DAY D 8, OK L 1, NOTE M 10; record length 36
//   1    "Ana"  1.50   20240131  T  NOTE block 1: "first note"
//   2 *  "Bob"  -12.25 (empty)   F  no memo
//   3    "Cid"  300    19991231  ?  NOTE block 2: 600 letters, on into block 3
// The DBT: block 0 with the next free block 4; block 1 "first note" and its
// two end marks; blocks 2-3 the long text and its marks, where the file ends.
constexpr u32 kFields = 5;
constexpr u16 kHeaderLen = 32 + 32 * kFields + 2;  // the terminator written with its 0x00
constexpr u16 kRecordLen = 1 + 10 + 6 + 8 + 1 + 10;
constexpr size_t kDescriptorsAt = 32;
constexpr size_t kRecordsAt = kHeaderLen;
constexpr size_t kNoteOffset = 1 + 10 + 6 + 8 + 1;  // NOTE within a record

size_t field_at(size_t field) { return kDescriptorsAt + 32 * field; }
size_t record_at(u32 n) { return kRecordsAt + static_cast<size_t>(n - 1) * kRecordLen; }

// One record: the mark, then each field's text cut or padded to its width
// (C to the left, N and M to the right, as the writer lays them out).
std::string record(char mark, const std::string& name, const std::string& qty, const std::string& day, char ok,
                   const std::string& note) {
  auto left = [](std::string s, size_t w) { return s.append(w - s.size(), ' '); };
  auto right = [](const std::string& s, size_t w) { return std::string(w - s.size(), ' ') + s; };
  std::string r = std::string(1, mark) + left(name, 10) + right(qty, 6) + left(day, 8) + ok + right(note, 10);
  EXPECT_EQ(r.size(), kRecordLen);
  return r;
}

std::string long_note() {
  std::string s;
  for (int i = 0; i < 600; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::string table_bytes() {
  std::string f = header_bytes(0x83, 3, kHeaderLen, kRecordLen);
  f += descriptor("NAME", 'C', 10);
  f += descriptor("QTY", 'N', 6, 2);
  f += descriptor("DAY", 'D', 8);
  f += descriptor("OK", 'L', 1);
  f += descriptor("NOTE", 'M', 10);
  f += '\x0D';
  f += '\0';
  f += record(' ', "Ana", "1.50", "20240131", 'T', "1");
  f += record('*', "Bob", "-12.25", "", 'F', "");
  f += record(' ', "Cid", "300", "19991231", '?', "2");
  f += '\x1A';
  return f;
}

std::string memo_bytes() {
  std::string m(512, '\0');
  put_u32(m, 0, 4);
  std::string block1 = "first note\x1A\x1A";
  block1.resize(512, '\0');
  m += block1;
  m += long_note() + "\x1A\x1A";
  return m;
}

// ---------------------------------------------------------------------------
// What a reading shows.

struct Files {
  std::string dbf = table_bytes();
  std::string dbt = memo_bytes();
  bool with_dbt = true;
};

std::string render(const Item& v) {
  char buf[64];
  if (v.type == T_DOUBLE) {
    std::snprintf(buf, sizeof buf, "%.10g", v.v.d);
    return buf;
  }
  if (v.type == T_LONG) return std::to_string(v.v.l);
  if (v.type == T_LOGICAL) return v.v.u ? "T" : "F";
  if (v.type == T_DATE) {
    DateToDigits(buf, static_cast<i32>(v.v.u));
    return std::string(buf, kDateDigits);
  }
  if (v.type & MASK_STRING) return text_of(v);
  if (v.type == T_NIL) return "NIL";
  return "?" + std::to_string(v.type);
}

// The outcome of opening a table and reading it: refused with an error, or
// its structure, its records as "recno mark|field|field...", and the moves
// past its end.
struct Reading {
  bool refused = false;
  RaisedError error;
  std::string structure;
  std::vector<std::string> rows;
  std::string ends;
};

// The good table as it reads.
std::vector<std::string> good_rows() {
  return {
      "1  |Ana       |1.5|20240131|T|first note",
      "2 *|Bob       |-12.25|        |F|",
      "3  |Cid       |300|19991231|F|" + long_note(),
  };
}
const char* const kGoodStructure = "NAME C 10 0,QTY N 6 2,DAY D 8 0,OK L 1 0,NOTE M 10 0";
// From the bottom (3) one step past the end, another step (the phantom
// record stays), the blank phantom record's fields, and one step back.
const char* const kGoodEnds = "bottom 3, past 4 eof, again 4 eof, phantom |          |0|        |F|, back 3";

struct Mode {
  const char* name;
  bool shared;
  bool read_only;
};
constexpr Mode kModes[] = {{"exclusive", false, false}, {"shared", true, false}, {"read-only", false, true}};

// An expected outcome: refused with generic code and subcode, or opened
// (gencode 0) and read as rows, with the structure and the ends given when
// they differ from the good table's.
struct Expected {
  u16 gencode = 0;
  u16 subcode = 0;
  std::vector<std::string> rows;
  std::string structure = kGoodStructure;
  std::string ends = kGoodEnds;
};

struct Damage {
  const char* name;
  std::function<void(Files&)> damage;
  Expected expected;
};

class DamagedFilesTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    trap_errors();
  }

  // A call's result as text, or the error it raised as "!DBF 32/1012".
  std::string attempt_text(const char* name, const std::vector<Item>& args = {}) {
    const Outcome o = attempt(name, args);
    if (!o.raised) return render(o.value);
    return "!" + o.error.subsystem + " " + std::to_string(o.error.gencode) + "/" + std::to_string(o.error.subcode);
  }

  void write_files(const Files& f) {
    write_bytes("t.dbf", f.dbf);
    std::remove(path("t.dbt").c_str());
    if (f.with_dbt) write_bytes("t.dbt", f.dbt);
  }

  // DBSTRUCT() as "NAME C 10 0,...".
  std::string structure_text() {
    const Outcome o = attempt("DBSTRUCT");
    if (o.raised) return "!" + std::to_string(o.error.subcode);
    std::string out;
    for (u32 i = 1; i <= array_len(o.value); ++i) {
      Item field;
      set_nil(field);
      array_get(o.value, i, MASK_ANY, field);
      if (i > 1) out += ",";
      for (u32 k = 1; k <= 4; ++k) {
        Item part;
        set_nil(part);
        array_get(field, k, MASK_ANY, part);
        out += (k > 1 ? " " : "") + render(part);
      }
    }
    return out;
  }

  std::string fields(u32 count) {
    std::string out;
    for (u32 i = 1; i <= count; ++i) out += "|" + attempt_text("FIELDGET", {long_item(static_cast<i32>(i))});
    return out;
  }

  std::string position() {
    std::string p = std::to_string(recno());
    if (eof()) p += " eof";
    EXPECT_EQ(vm.call_status, 0);
    return p;
  }

  // Opens t.dbf in a new area, reads it whole and closes it again.
  Reading read_table(const Mode& mode) {
    Reading r;
    const Outcome opened = attempt("DBUSEAREA", {logical_item(true), text("DBF"), text("t"), text("T"),
                                                 logical_item(mode.shared), logical_item(mode.read_only)});
    if (opened.raised) {
      r.refused = true;
      r.error = opened.error;
      // A refused table leaves its area free.
      EXPECT_EQ(render(attempt("USED").value), "F") << mode.name;
      return r;
    }
    r.structure = structure_text();
    const u32 count = wa()->fieldCount;
    const i32 lastrec = static_cast<i32>(number_of(attempt("LASTREC").value));
    attempt_text("DBGOTOP");
    // Never more steps than records: a scan that does not end is a fault.
    for (i32 step = 0; step <= lastrec && !eof(); ++step) {
      const std::string values = fields(count);
      r.rows.push_back(std::to_string(recno()) + (deleted() ? " *" : "  ") + values);
      const std::string moved = attempt_text("DBSKIP", {long_item(1)});
      if (moved != "NIL") r.rows.push_back("skip " + moved);
    }
    if (!eof()) r.rows.push_back("the scan did not reach the end");
    const std::string bottom = attempt_text("DBGOBOTTOM");
    r.ends = "bottom " + (bottom == "NIL" ? position() : bottom);
    for (const char* step : {", past ", ", again "}) {
      const std::string moved = attempt_text("DBSKIP", {long_item(1)});
      r.ends += step + (moved == "NIL" ? position() : moved);
    }
    r.ends += ", phantom " + fields(count);
    const std::string back = attempt_text("DBSKIP", {long_item(-1)});
    r.ends += ", back " + (back == "NIL" ? position() : back);
    EXPECT_EQ(vm.call_status, 0) << mode.name;
    EXPECT_EQ(attempt_text("DBCLOSEAREA"), "NIL") << mode.name;
    return r;
  }

  // Opens and reads the damaged files in every mode; each reading starts
  // from the damaged bytes and must leave them as they were.
  void run_cases(const std::vector<Damage>& cases) {
    for (const Damage& c : cases) {
      Files f;
      c.damage(f);
      for (const Mode& m : kModes) {
        write_files(f);
        const std::string where = std::string(c.name) + " (" + m.name + ")";
        expect_reading(read_table(m), c.expected, where);
        EXPECT_EQ(bytes_of("t.dbf"), f.dbf) << where << ": the table was changed";
        if (f.with_dbt) {
          EXPECT_EQ(bytes_of("t.dbt"), f.dbt) << where << ": the memo file was changed";
        }
      }
    }
  }

  static void expect_reading(const Reading& got, const Expected& want, const std::string& where) {
    if (want.gencode != 0) {
      EXPECT_TRUE(got.refused) << where;
      EXPECT_EQ(got.error.subsystem, "DBF") << where;
      EXPECT_EQ(got.error.gencode, want.gencode) << where;
      EXPECT_EQ(got.error.subcode, want.subcode) << where;
      return;
    }
    ASSERT_FALSE(got.refused) << where << ": refused with " << got.error.gencode << "/" << got.error.subcode;
    EXPECT_EQ(got.structure, want.structure) << where;
    EXPECT_EQ(got.rows, want.rows) << where;
    EXPECT_EQ(got.ends, want.ends) << where;
  }
};

Expected refused(u16 gencode, u16 subcode) {
  Expected e;
  e.gencode = gencode;
  e.subcode = subcode;
  return e;
}

Expected opens(std::vector<std::string> rows) {
  Expected e;
  e.rows = std::move(rows);
  return e;
}

Expected good_with_row(size_t index, const std::string& row) {
  std::vector<std::string> rows = good_rows();
  rows[index] = row;
  return opens(rows);
}

Expected good_with_note(size_t index, const std::string& note) {
  std::vector<std::string> rows = good_rows();
  const size_t bar = rows[index].rfind('|');
  rows[index] = rows[index].substr(0, bar + 1) + note;
  return opens(rows);
}

Expected corrupt() { return refused(32, 1012); }

TEST_F(DamagedFilesTest, TheGoodTableReadsWholeInEveryMode) {
  run_cases({{"good table", [](Files&) {}, opens(good_rows())}});
}

// The header: too short, a version that is not one of ours, a header length
// that misses the descriptors or the file, a record length that misses the
// fields.  None of these can be read safely: all are refused.
TEST_F(DamagedFilesTest, HeadersTheDriverCannotTrustAreRefused) {
  const std::vector<Damage> cases = {
      {"empty file", [](Files& f) { f.dbf.clear(); }, corrupt()},
      {"header of 31 bytes", [](Files& f) { f.dbf.resize(31); }, corrupt()},
      {"header alone, no descriptors", [](Files& f) { f.dbf.resize(32); }, corrupt()},
      {"version 0x04", [](Files& f) { f.dbf[0] = 0x04; }, corrupt()},
      {"version 0x30", [](Files& f) { f.dbf[0] = 0x30; }, corrupt()},
      {"version 0x8B", [](Files& f) { f.dbf[0] = static_cast<char>(0x8B); }, corrupt()},
      {"version 0x00", [](Files& f) { f.dbf[0] = 0x00; }, corrupt()},
      {"header length one past the end of the file",
       [](Files& f) { put_u16(f.dbf, 8, static_cast<u16>(f.dbf.size() + 1)); }, corrupt()},
      {"header length 0xFFFF", [](Files& f) { put_u16(f.dbf, 8, 0xFFFF); }, corrupt()},
      {"header length 64 (below 32 + 32 + 1)", [](Files& f) { put_u16(f.dbf, 8, 64); }, corrupt()},
      {"header length 0", [](Files& f) { put_u16(f.dbf, 8, 0); }, corrupt()},
      // 97 bytes hold two descriptors and one more byte, which is not 0x0D.
      {"header length ends inside the descriptors", [](Files& f) { put_u16(f.dbf, 8, 97); }, corrupt()},
      {"terminator 0x0D missing", [](Files& f) { f.dbf[field_at(kFields)] = ' '; }, corrupt()},
      // Header length 65 with the 0x0D right after the header: no field.
      {"zero fields",
       [](Files& f) {
         f.dbf = header_bytes(0x03, 0, 65, 2) + "\x0D" + std::string(32, '\0') + "\x1A";
         f.with_dbt = false;
       },
       corrupt()},
      {"zero fields in a header of 33 bytes",
       [](Files& f) {
         f.dbf = header_bytes(0x03, 0, 33, 2) + "\x0D\x1A";
         f.with_dbt = false;
       },
       corrupt()},
      {"record length 0", [](Files& f) { put_u16(f.dbf, 10, 0); }, corrupt()},
      {"record length 1", [](Files& f) { put_u16(f.dbf, 10, 1); }, corrupt()},
      {"record length one short of the fields", [](Files& f) { put_u16(f.dbf, 10, kRecordLen - 1); }, corrupt()},
      // Longer records than the file has: the three records do not fit.
      {"record length one more than the records have", [](Files& f) { put_u16(f.dbf, 10, kRecordLen + 1); },
       corrupt()},
  };
  run_cases(cases);
}

// More descriptors than the header length holds: the 0x0D that would end
// them lies beyond it.  The header length is a u16, so 2,046 descriptors
// are the most a header can hold; one more never has room for its 0x0D.
TEST_F(DamagedFilesTest, DescriptorsBeyondTheHeaderLengthAreRefusedAndTheLargestHeaderOpens) {
  auto one_byte_fields = [](u32 n, bool terminated) {
    std::string f = header_bytes(0x03, 1, terminated ? static_cast<u16>(32 + 32 * n + 1) : 0xFFFF,
                                 static_cast<u16>(1 + n));
    for (u32 i = 1; i <= n; ++i) f += descriptor(("F" + std::to_string(i)).c_str(), 'C', 1);
    if (terminated) f += '\x0D';
    f += " " + std::string(n, 'x') + "\x1A";
    return f;
  };
  Expected widest = opens({"1  " + [] {
    std::string s;
    for (int i = 0; i < 2046; ++i) s += "|x";
    return s;
  }()});
  widest.structure = [] {
    std::string s;
    for (int i = 1; i <= 2046; ++i) s += (i > 1 ? ",F" : "F") + std::to_string(i) + " C 1 0";
    return s;
  }();
  widest.ends = "bottom 1, past 2 eof, again 2 eof, phantom " + [] {
    std::string s;
    for (int i = 0; i < 2046; ++i) s += "| ";
    return s;
  }() + ", back 1";
  const std::vector<Damage> cases = {
      {"header length holds 3 of 5 descriptors", [](Files& f) { put_u16(f.dbf, 8, 32 + 3 * 32 + 2); }, corrupt()},
      {"2,047 descriptors in a header of 65,535 bytes",
       [&](Files& f) {
         f.dbf = one_byte_fields(2047, false);
         f.with_dbt = false;
       },
       corrupt()},
      {"2,046 descriptors and the 0x0D",
       [&](Files& f) {
         f.dbf = one_byte_fields(2046, true);
         f.with_dbt = false;
       },
       widest},
  };
  run_cases(cases);
}

// Descriptors: a field the driver cannot lay out is refused; names are taken
// as they stand.
TEST_F(DamagedFilesTest, DescriptorsWithoutAKnownShapeAreRefused) {
  auto type_of = [](size_t field, char letter) { return [=](Files& f) { f.dbf[field_at(field) + 11] = letter; }; };
  auto width_of = [](size_t field, u8 width) {
    return [=](Files& f) { f.dbf[field_at(field) + 16] = static_cast<char>(width); };
  };
  const std::vector<Damage> cases = {
      {"unknown type letter X", type_of(0, 'X'), corrupt()},
      {"type letter 0x00", type_of(1, '\0'), corrupt()},
      {"type letter B", type_of(4, 'B'), corrupt()},
      {"D of width 7", width_of(2, 7), corrupt()},
      {"D of width 9", width_of(2, 9), corrupt()},
      {"L of width 0", width_of(3, 0), corrupt()},
      {"L of width 2", width_of(3, 2), corrupt()},
      {"M of width 4", width_of(4, 4), corrupt()},
      {"M of width 11", width_of(4, 11), corrupt()},
      {"N of width 0", width_of(1, 0), corrupt()},
      {"C of width 0", [](Files& f) { put_u16(f.dbf, field_at(0) + 16, 0); }, corrupt()},
      // The high byte counts for C: 266 bytes do not fit a 36-byte record.
      {"C of width 266", [](Files& f) { f.dbf[field_at(0) + 17] = 1; }, corrupt()},
      {"descriptor without a name", [](Files& f) { std::memset(&f.dbf[field_at(1)], 0, 11); }, corrupt()},
      {"descriptor named with blanks", [](Files& f) { std::memset(&f.dbf[field_at(1)], ' ', 11); }, corrupt()},
  };
  run_cases(cases);
}

// Descriptors the driver reads although no writer of ours makes them.
TEST_F(DamagedFilesTest, OddButReadableDescriptorsOpen) {
  // A name of 11 bytes without its zero is read whole (the type letter
  // after it ends it).
  Expected eleven = opens(good_rows());
  eleven.structure = "ABCDEFGHIJK C 10 0,QTY N 6 2,DAY D 8 0,OK L 1 0,NOTE M 10 0";
  // Type letters are read in either case; F is a number stored as N.
  Expected lower = opens(good_rows());
  Expected float_type = opens(good_rows());
  // Decimals are shown as the descriptor gives them, beyond the width too;
  // the text is read as the number it starts with.
  Expected decimals = opens(good_rows());
  decimals.structure = "NAME C 10 0,QTY N 6 9,DAY D 8 0,OK L 1 0,NOTE M 10 0";
  // The widest field a record can hold: a C field's width is a u16.
  const std::string wide(65534, 'w');
  Expected widest = opens({"1  |" + wide});
  widest.structure = "BIG C 65534 0";
  widest.ends = "bottom 1, past 2 eof, again 2 eof, phantom |" + std::string(65534, ' ') + ", back 1";
  // Spare bytes after the 0x0D are allowed: records start at the header
  // length, here 16 bytes further on.
  const std::vector<Damage> cases = {
      {"name of 11 bytes without a zero", [](Files& f) { std::memcpy(&f.dbf[field_at(0)], "ABCDEFGHIJK", 11); },
       eleven},
      {"type letters in lower case",
       [](Files& f) {
         for (size_t i = 0; i < kFields; ++i) f.dbf[field_at(i) + 11] = static_cast<char>(f.dbf[field_at(i) + 11] | 0x20);
       },
       lower},
      // Names are symbols, upper case as every name of a program.
      {"names in lower case",
       [](Files& f) {
         for (size_t i = 0; i < kFields; ++i)
           for (size_t k = 0; k < 11 && f.dbf[field_at(i) + k]; ++k) f.dbf[field_at(i) + k] |= 0x20;
       },
       opens(good_rows())},
      {"N written as F", [](Files& f) { f.dbf[field_at(1) + 11] = 'F'; }, float_type},
      {"N with more decimals than width", [](Files& f) { f.dbf[field_at(1) + 17] = 9; }, decimals},
      {"spare header room after the 0x0D",
       [](Files& f) {
         f.dbf.insert(kRecordsAt, std::string(16, '\0'));
         put_u16(f.dbf, 8, kHeaderLen + 16);
       },
       opens(good_rows())},
      {"C of width 65,534 in a record of 65,535",
       [&](Files& f) {
         f.dbf = header_bytes(0x03, 1, 66, 0xFFFF) + descriptor("BIG", 'C', 65534) + "\x0D" + '\0' + " " + wide +
                 "\x1A";
         f.with_dbt = false;
       },
       widest},
  };
  run_cases(cases);
}

// The record count against the records the file holds, and a file cut short.
TEST_F(DamagedFilesTest, RecordCountsTheFileDoesNotHoldAreRefused) {
  std::vector<std::string> two = good_rows();
  two.pop_back();
  Expected first_two = opens(two);
  first_two.ends = "bottom 2, past 3 eof, again 3 eof, phantom |          |0|        |F|, back 2";
  const std::vector<Damage> cases = {
      {"count 4 for 3 records", [](Files& f) { put_u32(f.dbf, 4, 4); }, corrupt()},
      {"count 0xFFFFFFFF", [](Files& f) { put_u32(f.dbf, 4, 0xFFFFFFFFu); }, corrupt()},
      {"file cut in the middle of record 3", [](Files& f) { f.dbf.resize(record_at(3) + 20); }, corrupt()},
      {"file cut after the header", [](Files& f) { f.dbf.resize(kHeaderLen); }, corrupt()},
      // The count is what the header says: a partial record after it (an
      // append cut short) is not read.
      {"count 2 and record 3 cut in the middle",
       [](Files& f) {
         put_u32(f.dbf, 4, 2);
         f.dbf.resize(record_at(3) + 20);
       },
       first_two},
      // Fewer than the file holds: the records a writer appended before it
      // could rewrite the header are read too, in every mode.
      {"count 1 for 3 records", [](Files& f) { put_u32(f.dbf, 4, 1); }, opens(good_rows())},
      {"count 0 for 3 records", [](Files& f) { put_u32(f.dbf, 4, 0); }, opens(good_rows())},
      // The end mark is not needed to read.
      {"end mark missing", [](Files& f) { f.dbf.pop_back(); }, opens(good_rows())},
  };
  run_cases(cases);
}

// A header without records is an empty table, whose every move ends on the
// phantom record with EOF() true: a skip backwards lands at the top, and the
// top of an empty table is its end.
TEST_F(DamagedFilesTest, ATableWithoutRecordsReadsEmptyAndStaysAtItsEnd) {
  Expected empty = opens({});
  empty.ends = "bottom 1 eof, past 1 eof, again 1 eof, phantom |          |0|        |F|, back 1 eof";
  run_cases({{"no records and count 0",
              [](Files& f) {
                f.dbf.resize(kHeaderLen);
                put_u32(f.dbf, 4, 0);
              },
              empty},
             {"count 0 and only the end mark",
              [](Files& f) {
                f.dbf.resize(kHeaderLen);
                put_u32(f.dbf, 4, 0);
                f.dbf += '\x1A';
              },
              empty}});
}

// Field bytes that no writer of ours makes read as the values the driver
// gives them: a number is the number the text starts with, a date that is
// not one is the empty date, a logical is true only for T, t, Y or y, and a
// record is deleted only when marked '*'.
TEST_F(DamagedFilesTest, GarbageInTheRecordsReadsAsTheDriverDefines) {
  auto record_bytes = [](u32 n, size_t offset, const std::string& bytes) {
    return [=](Files& f) { f.dbf.replace(record_at(n) + offset, bytes.size(), bytes); };
  };
  const std::vector<Damage> cases = {
      {"number that is not one", record_bytes(1, 11, "abc   "),
       good_with_row(0, "1  |Ana       |0|20240131|T|first note")},
      {"number with two points", record_bytes(1, 11, "1.2.34"),
       good_with_row(0, "1  |Ana       |1.2|20240131|T|first note")},
      {"date that is not one", record_bytes(1, 17, "ABCDEFGH"),
       good_with_row(0, "1  |Ana       |1.5|        |T|first note")},
      {"date of month 13", record_bytes(1, 17, "20241301"),
       good_with_row(0, "1  |Ana       |1.5|        |T|first note")},
      {"logical y", record_bytes(1, 25, "y"), opens(good_rows())},
      {"logical 0", record_bytes(1, 25, "0"), good_with_row(0, "1  |Ana       |1.5|20240131|F|first note")},
      {"deletion byte neither blank nor *", record_bytes(2, 0, "X"),
       good_with_row(1, "2  |Bob       |-12.25|        |F|")},
      {"record of zero bytes", record_bytes(2, 0, std::string(kRecordLen, '\0')),
       good_with_row(1, "2  |" + std::string(10, '\0') + "|0|        |F|")},
      {"record of 0xFF bytes", record_bytes(2, 0, std::string(kRecordLen, '\xFF')),
       good_with_row(1, "2  |" + std::string(10, '\xFF') + "|0|        |F|")},
  };
  run_cases(cases);
}

// A memo field names its first DBT block in decimal digits.  Only a block
// that starts inside the DBT is read; any other reads as the empty memo.
// The digits are taken wherever they stand in the ten bytes, so garbage
// around them is skipped.  A text ends at its first 0x1A, or at the end of
// the file when it has none.
TEST_F(DamagedFilesTest, MemoReferencesAndDbtFilesThatPointNowhereReadAsFarAsTheFileGoes) {
  auto note_of = [](u32 n, const std::string& ten) {
    return [=](Files& f) { f.dbf.replace(record_at(n) + kNoteOffset, 10, ten); };
  };
  const std::string first = "first note";
  const std::vector<Damage> cases = {
      {"block past the end of the DBT", note_of(1, "         9"), good_with_note(0, "")},
      {"block 9999999999", note_of(1, "9999999999"), good_with_note(0, "")},
      {"block 0, the DBT's header", note_of(1, "         0"), good_with_note(0, "")},
      {"block with leading zeros", note_of(3, "0000000001"), good_with_note(2, first)},
      {"digits among garbage", note_of(3, "x1yz-+. ~ "), good_with_note(2, first)},
      {"no digit at all", note_of(1, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), good_with_note(0, "")},
      // The last text without its marks ends where the file does.
      {"last text without its end marks", [](Files& f) { f.dbt.resize(f.dbt.size() - 2); }, opens(good_rows())},
      // A text without its marks runs on through the zero padding into the
      // next block, up to that text's first 0x1A.
      {"first text without its end marks",
       [](Files& f) { f.dbt[512 + 10] = f.dbt[512 + 11] = '\0'; },
       good_with_note(0, first + std::string(502, '\0') + long_note())},
      {"DBT cut inside block 2", [](Files& f) { f.dbt.resize(1024 + 100); },
       good_with_note(2, long_note().substr(0, 100))},
      {"DBT cut 8 bytes into block 1",
       [](Files& f) { f.dbt.resize(512 + 8); },
       [] {
         Expected e = good_with_note(0, "first no");
         e.rows[2] = "3  |Cid       |300|19991231|F|";
         return e;
       }()},
      {"DBT of 0 bytes", [](Files& f) { f.dbt.clear(); },
       [] {
         Expected e = good_with_note(0, "");
         e.rows[2] = "3  |Cid       |300|19991231|F|";
         return e;
       }()},
      {"DBT of 100 bytes, shorter than its header", [](Files& f) { f.dbt.resize(100); },
       [] {
         Expected e = good_with_note(0, "");
         e.rows[2] = "3  |Cid       |300|19991231|F|";
         return e;
       }()},
      {"next free block 0xFFFFFFFF", [](Files& f) { put_u32(f.dbt, 0, 0xFFFFFFFFu); }, opens(good_rows())},
      {"text that starts with 0x1A", [](Files& f) { f.dbt[512] = '\x1A'; }, good_with_note(0, "")},
  };
  run_cases(cases);
}

// The DBT must be there when the table has memo fields or says it has a DBT;
// without it the table does not open (the memo open error), rather than
// opening with memos that cannot be read.
TEST_F(DamagedFilesTest, AMissingDbtRefusesTheTable) {
  auto no_memo_fields = [](Files& f) {
    // NOTE becomes a fourth field's worth of record: a C field of 10.
    f.dbf[field_at(4)] = 'X';
    f.dbf[field_at(4) + 11] = 'C';
    f.dbf[field_at(4) + 17] = 0;
  };
  const std::vector<Damage> cases = {
      {"version 0x83 without its DBT", [](Files& f) { f.with_dbt = false; }, refused(21, 1002)},
      {"version 0x03 with an M field and no DBT",
       [](Files& f) {
         f.dbf[0] = 0x03;
         f.with_dbt = false;
       },
       refused(21, 1002)},
      {"version 0x83 without M fields and no DBT",
       [&](Files& f) {
         no_memo_fields(f);
         f.with_dbt = false;
       },
       refused(21, 1002)},
  };
  run_cases(cases);
}

// A table another handle holds exclusively is the open error with the
// operating system's sharing code, never a table that reads as damaged.
TEST_F(DamagedFilesTest, ATableHeldExclusivelyByAnotherAreaIsTheOpenError) {
  struct Case {
    bool first_shared, second_shared;
    bool opens;
  } cases[] = {
      {false, false, false},
      {false, true, false},
      {true, false, false},
      {true, true, true},
  };
  write_files(Files{});
  for (const Case& c : cases) {
    const std::string where = std::string(c.first_shared ? "shared" : "exclusive") + " then " +
                              (c.second_shared ? "shared" : "exclusive");
    use("t", "HOLDER", c.first_shared);
    const Outcome second = attempt("DBUSEAREA", {logical_item(true), text("DBF"), text("t"), text("SECOND"),
                                                 logical_item(c.second_shared), logical_item(false)});
    if (c.opens) {
      EXPECT_FALSE(second.raised) << where;
      EXPECT_EQ(fields(kFields), "|Ana       |1.5|20240131|T|first note") << where;
      attempt("DBCLOSEAREA");
    } else {
      ASSERT_TRUE(second.raised) << where;
      EXPECT_EQ(second.error.subsystem, "DBF") << where;
      EXPECT_EQ(second.error.gencode, 21) << where;
      EXPECT_EQ(second.error.subcode, 1001) << where;
      EXPECT_EQ(second.error.oscode, 32) << where;
      EXPECT_EQ(render(attempt("USED").value), "F") << where;
    }
    attempt("DBSELECTAREA", {text("HOLDER")});
    attempt("DBCLOSEAREA");
  }
}

// Another process: while this one holds the table exclusively, an xbr
// program that opens it shared gets the open error, which the default error
// handler turns into NETERR(), and no table.
TEST_F(DamagedFilesTest, ATableHeldExclusivelyByThisProcessIsNetErrInAnother) {
  write_files(Files{});
  use("t");
  const char* other = R"(
module
  symbol MAIN public
  symbol DBUSEAREA
  symbol NETERR
  symbol USED
  symbol QOUT
proc MAIN
  LINE 0
  PUSHSYMNIL DBUSEAREA
  TRUE
  PUSHSTR "DBF"
  PUSHSTR "t"
  PUSHSTR "T"
  TRUE
  FALSE
  DO 6
  PUSHSYMNIL QOUT
  PUSHSYMNIL NETERR
  FUNCTION 0
  PUSHSYMNIL USED
  FUNCTION 0
  DO 2
  ENDPROC
endproc
)";
  ImageDef def;
  std::string asm_error;
  ASSERT_TRUE(assemble({{"other.xasm", other}}, def, asm_error)) << asm_error;
  const std::vector<u8> module = write_module_file(def);
  write_bytes("other.xbm", std::string(module.begin(), module.end()));
  const std::string log = path("other.log");
  const RunResult run = run_program(xbr_binary(), {"run", "other.xbm"}, dir_, {"XBR_MSGBOX_LOG=" + log});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // QOUT shows its two values as three boxes: NETERR(), the blank between, USED().
  const std::string boxes = read_file(log);
  EXPECT_NE(boxes.find(R"({"title": "QOUT", "text": ".T.", "flags": 0}
{"title": "QOUT", "text": " ", "flags": 0}
{"title": "QOUT", "text": ".F.", "flags": 0})"),
            std::string::npos)
      << boxes;
  attempt("DBCLOSEAREA");
}

}  // namespace
}  // namespace xbr::test
