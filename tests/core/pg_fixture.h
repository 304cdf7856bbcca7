// Table tests that run on the "PGSQL" driver as well as the file drivers.
// With "PGSQL" the test needs a server: XBR_PGSQL names it (as
// tests/pg/pg_server.sh sets it); without it the test is skipped.  Each
// test gets a schema of its own on the server, dropped at its end, so
// tests running side by side never meet.
#pragma once

#include <string>

#include "table_fixture.h"

namespace xbr::test {

class PgAwareTableTest : public TableTest {
 protected:
  // Starts the run-time with the system modules and the error trap, with
  // the driver as the default; for "PGSQL" also registers the driver and
  // makes the schema.
  void start_for(const char* driver);
  void TearDown() override;

  // Runs text on the server outside the run-time (the test's own link);
  // false with the message when it failed.
  bool server_run(const std::string& sql, std::string* message = nullptr);

  bool on_server_ = false;
  std::string schema_;
};

// The connection text of the test server, or null when there is none.
const char* test_server();

}  // namespace xbr::test
