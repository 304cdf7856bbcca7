// libpq for the PGSQL driver, found when the driver first talks to a
// server rather than linked: linking it would map it and the libraries it
// needs (TLS, Kerberos, LDAP...) into every run of every program, a few
// milliseconds of each start-up.
//
// Included after <libpq-fe.h> by the one file that calls libpq: each name
// there then calls through the table load_libpq fills.
#pragma once

#include "core/types.h"

#define XBR_LIBPQ_NAME "libpq.so.5"

#define XBR_LIBPQ_FUNCTIONS(X) \
  X(PQbackendPID) \
  X(PQclear) \
  X(PQcmdTuples) \
  X(PQconnectdbParams) \
  X(PQconninfoFree) \
  X(PQconninfoParse) \
  X(PQconsumeInput) \
  X(PQerrorMessage) \
  X(PQfformat) \
  X(PQfinish) \
  X(PQflush) \
  X(PQfreemem) \
  X(PQftype) \
  X(PQgetResult) \
  X(PQgetisnull) \
  X(PQgetlength) \
  X(PQgetvalue) \
  X(PQisBusy) \
  X(PQntuples) \
  X(PQputCopyData) \
  X(PQputCopyEnd) \
  X(PQresultErrorMessage) \
  X(PQresultStatus) \
  X(PQsendPrepare) \
  X(PQsendQuery) \
  X(PQsendQueryParams) \
  X(PQsendQueryPrepared) \
  X(PQsetNoticeProcessor) \
  X(PQsetnonblocking) \
  X(PQsocket) \
  X(PQstatus)

namespace xbr {

struct LibPq {
#define XBR_LIBPQ_POINTER(name) decltype(&::name) name;
  XBR_LIBPQ_FUNCTIONS(XBR_LIBPQ_POINTER)
#undef XBR_LIBPQ_POINTER
};
extern LibPq libpq;

// Loads libpq and finds every function above, once; false (and why) when
// the library or one of them is missing.  Nothing of libpq may be called
// before it answered true.
bool load_libpq(const char** why);

}  // namespace xbr

#ifndef XBR_LIBPQ_TABLE_ONLY
#define PQbackendPID (::xbr::libpq.PQbackendPID)
#define PQclear (::xbr::libpq.PQclear)
#define PQcmdTuples (::xbr::libpq.PQcmdTuples)
#define PQconnectdbParams (::xbr::libpq.PQconnectdbParams)
#define PQconninfoFree (::xbr::libpq.PQconninfoFree)
#define PQconninfoParse (::xbr::libpq.PQconninfoParse)
#define PQconsumeInput (::xbr::libpq.PQconsumeInput)
#define PQerrorMessage (::xbr::libpq.PQerrorMessage)
#define PQfformat (::xbr::libpq.PQfformat)
#define PQfinish (::xbr::libpq.PQfinish)
#define PQflush (::xbr::libpq.PQflush)
#define PQfreemem (::xbr::libpq.PQfreemem)
#define PQftype (::xbr::libpq.PQftype)
#define PQgetResult (::xbr::libpq.PQgetResult)
#define PQgetisnull (::xbr::libpq.PQgetisnull)
#define PQgetlength (::xbr::libpq.PQgetlength)
#define PQgetvalue (::xbr::libpq.PQgetvalue)
#define PQisBusy (::xbr::libpq.PQisBusy)
#define PQntuples (::xbr::libpq.PQntuples)
#define PQputCopyData (::xbr::libpq.PQputCopyData)
#define PQputCopyEnd (::xbr::libpq.PQputCopyEnd)
#define PQresultErrorMessage (::xbr::libpq.PQresultErrorMessage)
#define PQresultStatus (::xbr::libpq.PQresultStatus)
#define PQsendPrepare (::xbr::libpq.PQsendPrepare)
#define PQsendQuery (::xbr::libpq.PQsendQuery)
#define PQsendQueryParams (::xbr::libpq.PQsendQueryParams)
#define PQsendQueryPrepared (::xbr::libpq.PQsendQueryPrepared)
#define PQsetNoticeProcessor (::xbr::libpq.PQsetNoticeProcessor)
#define PQsetnonblocking (::xbr::libpq.PQsetnonblocking)
#define PQsocket (::xbr::libpq.PQsocket)
#define PQstatus (::xbr::libpq.PQstatus)
#endif
