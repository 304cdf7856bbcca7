// The connection setting of the driver: the connection text and schema
// from XBR_PGSQL and XBR_PGSQL_SCHEMA, read at first use, or as
// PGSQLCONNECT sets them.  They live in fixed buffers outside the tracked
// heap, so they outlast a restart of the run-time in one process.  The
// connection text is kept as given and never shown.
#include <cstdio>
#include <cstdlib>

#include "rdd/pgsql/pg_area.h"

namespace xbr {

namespace {

constexpr u32 kSettingMax = 1024;
char conninfo_setting[kSettingMax];
char schema_setting[kPgNameMax + 1];
bool setting_read = false;

void copy_setting(char* out, u32 size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

void read_environment() {
  if (setting_read) return;
  setting_read = true;
  copy_setting(conninfo_setting, kSettingMax, std::getenv("XBR_PGSQL"));
  const char* schema = std::getenv("XBR_PGSQL_SCHEMA");
  copy_setting(schema_setting, sizeof schema_setting, schema && schema[0] ? schema : "public");
}

}  // namespace

const char* pg_conninfo() {
  read_environment();
  return conninfo_setting;
}

const char* pg_schema() {
  read_environment();
  return schema_setting;
}

void pg_set_connection(const char* conninfo, const char* schema) {
  read_environment();
  if (conninfo) copy_setting(conninfo_setting, kSettingMax, conninfo);
  if (schema) copy_setting(schema_setting, sizeof schema_setting, schema);
}

}  // namespace xbr
