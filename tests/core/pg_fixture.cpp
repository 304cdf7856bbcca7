// The fixture of table tests that also run on the "PGSQL" driver (see
// pg_fixture.h): a schema per test on the server, made and dropped through
// the driver's own client calls.
#include "pg_fixture.h"

#include <cstdlib>
#include <unistd.h>

#include "rdd/pgsql/pg_area.h"
#include "rdd/pgsql/pg_client.h"

namespace xbr::test {

const char* test_server() {
  const char* c = std::getenv("XBR_PGSQL");
  return c && c[0] ? c : nullptr;
}

void PgAwareTableTest::start_for(const char* driver) {
  TableTest::SetUp();
  trap_errors();
  // DBCREATE and DBUSEAREA without a driver take the default.
  if (std::string(driver) != "PGSQL") {
    call("RDDSETDEFAULT", {string_literal(driver)});
    return;
  }
  if (!test_server()) GTEST_SKIP() << "no PostgreSQL server: XBR_PGSQL is not set (tests/pg/pg_server.sh sets it)";
  static int counter = 0;
  schema_ = "xt" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  std::string message;
  ASSERT_TRUE(server_run("DROP SCHEMA IF EXISTS \"" + schema_ + "\" CASCADE; CREATE SCHEMA \"" + schema_ + "\"",
                         &message))
      << message;
  on_server_ = true;
  pg_set_connection(test_server(), schema_.c_str());
  call("RDDREGISTER", {string_literal("PGSQL"), long_item(1)});
  call("RDDSETDEFAULT", {string_literal("PGSQL")});
}

void PgAwareTableTest::TearDown() {
  // The tables are closed while the run-time still stands, then dropped.
  if (on_server_) {
    call("DBCLOSEALL");
    server_run("DROP SCHEMA IF EXISTS \"" + schema_ + "\" CASCADE");
  }
  on_server_ = false;
  TableTest::TearDown();
}

bool PgAwareTableTest::server_run(const std::string& sql, std::string* message) {
  char text[kPgMessageSize] = {};
  PgLink* link = pg_connect(test_server(), text);
  const bool ok = link && pg_run_plain(link, sql.c_str(), text);
  pg_disconnect(link);
  if (message) *message = text;
  return ok;
}

}  // namespace xbr::test
