// A started run-time with the system modules (so "DBF" and "DBFNTX" are
// registered and "DBFNTX" is the default), for tests of tables: natives are
// called directly, errors are caught by an error block that BREAKs with the
// error object, and the table files live in the test's scratch directory.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "rdd/dbf/dbf_area.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "runtime_fixture.h"

namespace xbr::test {

struct RaisedError {
  std::string subsystem;
  u16 gencode = 0;
  u16 subcode = 0;
  u16 oscode = 0;
  u16 flags = 0;
  std::string operation;
  std::string filename;
};

// What a native call came to: its result, or the error its BREAK carried.
struct Outcome {
  bool raised = false;
  RaisedError error;
  Item value{};
};

struct FieldSpec {
  const char* name;
  const char* type;
  i32 len;
  i32 dec;
};

class TableTest : public RuntimeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The error block BREAKs with the error object from now on (the default
  // handler is the system's DEFERROR until then).
  void trap_errors();
  // A native call; with trap_errors() on, an error it raised is caught.
  Outcome attempt(const char* name, const std::vector<Item>& args = {});

  // Items kept alive (rooted in the pool) until the end of the test.
  Item keep(const Item& it);
  // Every Item kept so far let go (a long loop of calls would fill the pool).
  void release_kept();
  Item text(const std::string& s);  // a string with a body of its own
  Item number(double v, u16 width = 0, u16 decimals = 0);
  Item array(const std::vector<Item>& elements);
  Item structure(std::initializer_list<FieldSpec> fields);

  // DBCREATE(file, structure) and DBUSEAREA(.T., driver, file, alias,
  // shared, read-only); each fails the test when an error was raised.
  void create(const std::string& file, std::initializer_list<FieldSpec> fields);
  void use(const std::string& file, const std::string& alias = "", bool shared = false, bool read_only = false,
           const char* driver = "DBF");

  WorkArea* wa();  // the current area's table (fails the test when there is none)
  DbfArea* dbf_area();
  // Field values of the current record, by name, through FIELDGET/FIELDPUT.
  Item get(const char* field);
  Outcome put(const char* field, const Item& value);
  u32 recno();
  bool eof();
  bool bof();
  bool deleted();

  std::string path(const std::string& file) const { return dir_ + "/" + file; }
  std::string bytes_of(const std::string& file) const;
  void write_bytes(const std::string& file, const std::string& bytes) const;

 private:
  std::vector<Item*> kept_;
};

RaisedError error_of(const Item& object);
double number_of(const Item& it);
// The 32-byte DBF header and descriptors of a table, for hand-made files.
std::string dbf_header(u8 version, u32 records, const std::vector<std::string>& descriptors, u16 record_length,
                       bool pair_terminator = true);
std::string descriptor(const char* name, char type, u16 width, u8 decimals = 0);

}  // namespace xbr::test
