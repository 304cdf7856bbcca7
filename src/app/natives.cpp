// The table of built-in functions by xBase name.
#include <cstring>

#include "app/bridge.h"
#include "app/lifecycle.h"
#include "app/program.h"
#include "app/verify_command.h"
#include "app/pg_tools_command.h"
#include "core/settings.h"
#include "console/error_output.h"
#include "errors/error_object.h"
#include "errors/fatal.h"
#include "rdd/database_functions.h"
#include "rdd/driver_functions.h"
#include "rdd/pgsql/pg_functions.h"
#include "natives/functions.h"

namespace xbr {

namespace {

// Maps the names by which xBase code calls built-in functions to the C++ functions behind them.
// Each row fills only the first member of its Function and leaves the other two null. Some names
// share one implementation: DBSETINDEX and ORDLISTADD both reach fn_ordlistadd, and INDEXKEY and
// ORDKEY both reach fn_indexkey, so a change to such a function shows under both names. The table
// is constant and private to this source; other code reaches it through native_table(), which
// hands out the whole array, or find_native(), which looks up a single name.
constexpr NativeEntry kNatives[] = {
    {"ACLONE", {fn_aclone, nullptr, nullptr}},
    {"ACOPY", {fn_acopy, nullptr, nullptr}},
    {"ADEL", {fn_adel, nullptr, nullptr}},
    {"AEVAL", {fn_aeval, nullptr, nullptr}},
    {"AINS", {fn_ains, nullptr, nullptr}},
    {"ALIAS", {fn_alias, nullptr, nullptr}},
    {"ALLTRIM", {fn_alltrim, nullptr, nullptr}},
    {"ARRAY", {fn_array, nullptr, nullptr}},
    {"ASCAN", {fn_ascan, nullptr, nullptr}},
    {"ASIZE", {fn_asize, nullptr, nullptr}},
    {"ASORT", {fn_asort, nullptr, nullptr}},
    {"ATAIL", {fn_atail, nullptr, nullptr}},
    {"DBAPPEND", {fn_dbappend, nullptr, nullptr}},
    {"DBCACHE", {fn_dbcache, nullptr, nullptr}},
    {"DBCLEARFILTER", {fn_dbclearfilter, nullptr, nullptr}},
    {"DBCLEARINDEX", {fn_ordlistclear, nullptr, nullptr}},
    {"DBCLEARREL", {fn_dbclearrel, nullptr, nullptr}},
    {"DBCLEARRELATION", {fn_dbclearrel, nullptr, nullptr}},
    {"DBCLOSEALL", {fn_dbcloseall, nullptr, nullptr}},
    {"DBCLOSEAREA", {fn_dbclosearea, nullptr, nullptr}},
    {"DBCOMMIT", {fn_dbcommit, nullptr, nullptr}},
    {"DBCOMMITALL", {fn_dbcommitall, nullptr, nullptr}},
    {"DBCREATE", {fn_dbcreate, nullptr, nullptr}},
    {"DBCREATEINDEX", {fn_dbcreateindex, nullptr, nullptr}},
    {"DBDELETE", {fn_dbdelete, nullptr, nullptr}},
    {"DBEVAL", {fn_dbeval, nullptr, nullptr}},
    {"DBFILTER", {fn_dbfilter, nullptr, nullptr}},
    {"DBGOBOTTOM", {fn_dbgobottom, nullptr, nullptr}},
    {"DBGOTO", {fn_dbgoto, nullptr, nullptr}},
    {"DBGOTOP", {fn_dbgotop, nullptr, nullptr}},
    {"DBRECALL", {fn_dbrecall, nullptr, nullptr}},
    {"DBREINDEX", {fn_ordlistrebuild, nullptr, nullptr}},
    {"DBRELATION", {fn_dbrelation, nullptr, nullptr}},
    {"DBRLOCK", {fn_dbrlock, nullptr, nullptr}},
    {"DBRLOCKLIST", {fn_dbrlocklist, nullptr, nullptr}},
    {"DBRSELECT", {fn_dbrselect, nullptr, nullptr}},
    {"DBRUNLOCK", {fn_dbrunlock, nullptr, nullptr}},
    {"DBSEEK", {fn_dbseek, nullptr, nullptr}},
    {"DBSELECTAREA", {fn_dbselectarea, nullptr, nullptr}},
    {"DBSETFILTER", {fn_dbsetfilter, nullptr, nullptr}},
    {"DBSETINDEX", {fn_ordlistadd, nullptr, nullptr}},
    {"DBSETORDER", {fn_dbsetorder, nullptr, nullptr}},
    {"DBSETRELATION", {fn_dbsetrelation, nullptr, nullptr}},
    {"DBSKIP", {fn_dbskip, nullptr, nullptr}},
    {"DBSTRUCT", {fn_dbstruct, nullptr, nullptr}},
    {"DBUNLOCK", {fn_dbunlock, nullptr, nullptr}},
    {"DBUNLOCKALL", {fn_dbunlockall, nullptr, nullptr}},
    {"DBUSEAREA", {fn_dbusearea, nullptr, nullptr}},
    {"DLLCALL", {fn_dllcall, nullptr, nullptr}},
    {"DLLSYMBOL", {fn_dllsymbol, nullptr, nullptr}},
    {"ERRORBLOCK", {fn_errorblock, nullptr, nullptr}},
    {"ERRORLEVEL", {fn_errorlevel, nullptr, nullptr}},
    {"EVAL", {fn_eval, nullptr, nullptr}},
    {"FIELDGET", {fn_fieldget, nullptr, nullptr}},
    {"FIELDPOS", {fn_fieldpos, nullptr, nullptr}},
    {"FIELDPUT", {fn_fieldput, nullptr, nullptr}},
    {"FREELIBRARY", {fn_freelibrary, nullptr, nullptr}},
    {"HEADER", {fn_header, nullptr, nullptr}},
    {"INDEXKEY", {fn_indexkey, nullptr, nullptr}},
    {"INDEXORD", {fn_indexord, nullptr, nullptr}},
    {"ISALPHA", {fn_isalpha, nullptr, nullptr}},
    {"ISDIGIT", {fn_isdigit, nullptr, nullptr}},
    {"ISLOWER", {fn_islower, nullptr, nullptr}},
    {"ISUPPER", {fn_isupper, nullptr, nullptr}},
    {"LASTREC", {fn_lastrec, nullptr, nullptr}},
    {"LOADLIBRARY", {fn_loadlibrary, nullptr, nullptr}},
    {"LUPDATE", {fn_lupdate, nullptr, nullptr}},
    {"NETERR", {fn_neterr, nullptr, nullptr}},
    {"NETNAME", {fn_netname, nullptr, nullptr}},
    {"ORDBAGEXT", {fn_ordbagext, nullptr, nullptr}},
    {"ORDBAGNAME", {fn_ordbagname, nullptr, nullptr}},
    {"ORDCONDSET", {fn_ordcondset, nullptr, nullptr}},
    {"ORDCOUNT", {fn_ordcount, nullptr, nullptr}},
    {"ORDCREATE", {fn_ordcreate, nullptr, nullptr}},
    {"ORDDESCEND", {fn_orddescend, nullptr, nullptr}},
    {"ORDFOR", {fn_ordfor, nullptr, nullptr}},
    {"ORDISUNIQUE", {fn_ordisunique, nullptr, nullptr}},
    {"ORDKEY", {fn_indexkey, nullptr, nullptr}},
    {"ORDKEYCOUNT", {fn_ordkeycount, nullptr, nullptr}},
    {"ORDKEYGOTO", {fn_ordkeygoto, nullptr, nullptr}},
    {"ORDKEYNO", {fn_ordkeyno, nullptr, nullptr}},
    {"ORDLISTADD", {fn_ordlistadd, nullptr, nullptr}},
    {"ORDLISTCLEAR", {fn_ordlistclear, nullptr, nullptr}},
    {"ORDLISTREBUILD", {fn_ordlistrebuild, nullptr, nullptr}},
    {"ORDNAME", {fn_ordname, nullptr, nullptr}},
    {"ORDSCOPE", {fn_ordscope, nullptr, nullptr}},
    {"ORDSETFOCUS", {fn_ordsetfocus, nullptr, nullptr}},
    {"OUTERR", {fn_outerr, nullptr, nullptr}},
    {"OUTSTD", {fn_outstd, nullptr, nullptr}},
    {"PADC", {fn_padc, nullptr, nullptr}},
    {"PADL", {fn_padl, nullptr, nullptr}},
    {"PADR", {fn_padr, nullptr, nullptr}},
    {"PGSQLCONNECT", {fn_pgsqlconnect, nullptr, nullptr}},
    {"PROCLINE", {fn_procline, nullptr, nullptr}},
    {"PROCNAME", {fn_procname, nullptr, nullptr}},
    {"QOUT", {fn_qout, nullptr, nullptr}},
    {"QQOUT", {fn_qqout, nullptr, nullptr}},
    {"RAT", {fn_rat, nullptr, nullptr}},
    {"RDDLIST", {fn_rddlist, nullptr, nullptr}},
    {"RDDNAME", {fn_rddname, nullptr, nullptr}},
    {"RDDREGISTER", {fn_rddregister, nullptr, nullptr}},
    {"RDDSETDEFAULT", {fn_rddsetdefault, nullptr, nullptr}},
    {"RECSIZE", {fn_recsize, nullptr, nullptr}},
    {"RIGHT", {fn_right, nullptr, nullptr}},
    {"SELECT", {fn_select, nullptr, nullptr}},
    {"SET", {fn_set, nullptr, nullptr}},
    {"SETTABLEHOOKS", {fn_settablehooks, nullptr, nullptr}},
    {"STRTRAN", {fn_strtran, nullptr, nullptr}},
    {"STRZERO", {fn_strzero, nullptr, nullptr}},
    {"STUFF", {fn_stuff, nullptr, nullptr}},
    {"TABLEEXT", {fn_tableext, nullptr, nullptr}},
    {"USED", {fn_used, nullptr, nullptr}},
    {"USERNAME", {fn_username, nullptr, nullptr}},
    {"__ACCEPT", {fn_accept, nullptr, nullptr}},
    {"__DBAPP", {fn_dbapp, nullptr, nullptr}},
    {"__DBAPPDELIM", {fn_dbappdelim, nullptr, nullptr}},
    {"__DBCONTINUE", {fn_dbcontinue, nullptr, nullptr}},
    {"__DBCOPY", {fn_dbcopy, nullptr, nullptr}},
    {"__DBCOPYDELIM", {fn_dbcopydelim, nullptr, nullptr}},
    {"__DBCOUNT", {fn_dbcount, nullptr, nullptr}},
    {"__DBLOCATE", {fn_dblocate, nullptr, nullptr}},
    {"__DBPACK", {fn_dbpack, nullptr, nullptr}},
    {"__DBSORT", {fn_dbsort, nullptr, nullptr}},
    {"__DBSUM", {fn_dbsum, nullptr, nullptr}},
    {"__DBZAP", {fn_dbzap, nullptr, nullptr}},
    {"__ERRCALLER", {fn_errcaller, nullptr, nullptr}},
    {"__QUIT", {fn_quit, nullptr, nullptr}},
    {"__SETCENTURY", {fn_setcentury, nullptr, nullptr}},
    {"__WAIT", {fn_wait, nullptr, nullptr}},
    {"__XBRPGTOOL", {fn_xbrpgtool, nullptr, nullptr}},
    {"__XBRVERIFY", {fn_xbrverify, nullptr, nullptr}},
};

}  // namespace

// Gives the whole table for callers that walk it themselves. The number of rows goes to *count
// without a check, so `count` must point to a real variable. It is derived from the array's size
// in bytes divided by the size of one row, so adding or removing a row needs no other edit here.
// The division works only while kNatives is an array visible at this point; applied to a pointer
// it would give a wrong number.
const NativeEntry* native_table(u32* count) {
  *count = sizeof kNatives / sizeof kNatives[0];
  // The array decays to a pointer to its first row. It has static storage, so the pointer stays
  // valid for the whole run and the caller must not free it; there is no end marker among the
  // rows, so *count is the only bound.
  return kNatives;
}

// Looks a name up by comparing it with the rows from the top and returns the address of the
// Function inside the matching row, so the result lives as long as the table and is not owned by
// the caller. The comparison is exact and case-sensitive: "EVAL" is found, "eval" is not, and the
// caller must pass the name in upper case. `name` must be a terminated string, never null, because
// strcmp reads it at once. Should a name ever be entered twice, the upper row would win.
const Function* find_native(const char* name) {
  // The loop variable has to stay a reference: with a copy, &e.fn would point into a local that is
  // gone after the return. The scan does not rely on the rows being sorted, so a new row works
  // wherever it is put. Since strcmp compares up to the terminator, DBCLEARREL does not match
  // DBCLEARRELATION or the other way round.
  for (const NativeEntry& e : kNatives)
    if (std::strcmp(e.name, name) == 0) return &e.fn;
  // Null means that the name is not a built-in one, so callers must test the result before using
  // it.
  return nullptr;
}

}  // namespace xbr
