// PGSQLCONNECT: setting the server connection of the "PGSQL" driver at run
// time (see pg_functions.h).  The text given is kept as it is and never
// shown; a trial connection tells whether it works.
#include "rdd/pgsql/pg_functions.h"

#include <cstring>

#include "core/memory.h"
#include "rdd/pgsql/pg_area.h"
#include "values/api.h"
#include "values/item.h"

namespace xbr {

namespace {

// A string parameter as a zero-terminated copy, or null.
char* text_param(int n) {
  Item* it = par_count() >= n ? par_item(n) : nullptr;
  if (!it || !(it->type & MASK_STRING)) return nullptr;
  return mem_strndup(par_string(n), par_length(n));
}

}  // namespace

void fn_pgsqlconnect() {
  char* conninfo = text_param(1);
  char* schema = text_param(2);
  if (schema && !pg_valid_name(schema, kPgNameMax)) {
    mem_free(conninfo);
    mem_free(schema);
    ret_logical(0);
    return;
  }
  pg_set_connection(conninfo, schema);
  mem_free(conninfo);
  mem_free(schema);
  char message[kPgMessageSize];
  PgLink* link = pg_connect(pg_conninfo(), message);
  ret_logical(link != nullptr);
  pg_disconnect(link);
}

}  // namespace xbr
