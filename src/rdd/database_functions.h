// The native database functions, by their xBase names (docs/database.md
// lists them with what each does).
#pragma once

namespace xbr {

// Tables and workareas (table_functions.cpp).
void fn_dbusearea();     // DBUSEAREA(lNewArea, cDriver, cFile, cAlias, lShared, lReadOnly)
void fn_dbclosearea();   // DBCLOSEAREA()
void fn_dbcloseall();    // DBCLOSEALL()
void fn_dbselectarea();  // DBSELECTAREA(nArea | cAlias)
void fn_select();        // SELECT([cAlias])
void fn_alias();         // ALIAS([nArea])
void fn_used();          // USED()
void fn_rddname();       // RDDNAME()
void fn_tableext();      // TABLEEXT()
void fn_dbcreate();      // DBCREATE(cFile, aStruct [, cDriver])
void fn_dbstruct();      // DBSTRUCT()
void fn_fieldpos();      // FIELDPOS(cName)
void fn_fieldget();      // FIELDGET(n)
void fn_fieldput();      // FIELDPUT(n, value)
void fn_lastrec();       // LASTREC()
void fn_header();        // HEADER()
void fn_recsize();       // RECSIZE()
void fn_lupdate();       // LUPDATE()
void fn_settablehooks(); // SETTABLEHOOKS([b1] ... [b8])
void fn_dbcache();       // DBCACHE([nBytes])
void fn_netname();       // NETNAME()
void fn_username();      // USERNAME()

// Records (record_functions.cpp).
void fn_dbeval();        // DBEVAL(bBlock, [bFor], [bWhile], [nNext], [nRecord], [lRest])
void fn_dbseek();        // DBSEEK(xKey, [lSoft], [lLast])
void fn_dbskip();        // DBSKIP([n])
void fn_dbgotop();       // DBGOTOP()
void fn_dbgobottom();    // DBGOBOTTOM()
void fn_dbgoto();        // DBGOTO(nRecord)
void fn_dbappend();      // DBAPPEND([lReleaseLocks])
void fn_dbdelete();      // DBDELETE()
void fn_dbrecall();      // DBRECALL()
void fn_dbpack();        // __DBPACK()
void fn_dbzap();         // __DBZAP()
void fn_dbcommit();      // DBCOMMIT()
void fn_dbcommitall();   // DBCOMMITALL()
void fn_dbrunlock();     // DBRUNLOCK([nRecord])
void fn_dbunlock();      // DBUNLOCK([nRecord])
void fn_dbunlockall();   // DBUNLOCKALL()
void fn_dbrlock();       // DBRLOCK([nRecord])
void fn_dbrlocklist();   // DBRLOCKLIST()

// Relations and filters (relation_functions.cpp).
void fn_dbsetfilter();    // DBSETFILTER(bCondition, [cCondition])
void fn_dbclearfilter();  // DBCLEARFILTER()
void fn_dbfilter();       // DBFILTER()
void fn_dbclearrel();     // DBCLEARREL(), also DBCLEARRELATION
void fn_dbsetrelation();  // DBSETRELATION(xArea, bKey, [cKey])
void fn_dbrelation();     // DBRELATION(nRelation)
void fn_dbrselect();      // DBRSELECT(nRelation)

// Locating, counting and summing over a scope (locate_functions.cpp).
void fn_dblocate();       // __DBLOCATE([bFor], [bWhile], [nNext], [nRecord], [lRest])
void fn_dbcontinue();     // __DBCONTINUE()
void fn_dbcount();        // __DBCOUNT([bFor], [bWhile], [nNext], [nRecord], [lRest])
void fn_dbsum();          // __DBSUM(aFields, [bFor], [bWhile], [nNext], [nRecord], [lRest])

// Copying records to and from other tables (copy_functions.cpp) and
// delimited text files (delimited_functions.cpp).
void fn_dbcopy();         // __DBCOPY(cFile, [aFields], [bFor], [bWhile], [nNext], [nRecord], [lRest], [cDriver])
void fn_dbapp();          // __DBAPP(cFile, [aFields], [bFor], [bWhile], [nNext], [nRecord], [lRest], [cDriver])
void fn_dbcopydelim();    // __DBCOPYDELIM(cFile, [cDelimiter], [aFields], [bFor], [bWhile], [nNext], [nRecord], [lRest])
void fn_dbappdelim();     // __DBAPPDELIM(cFile, [cDelimiter], [aFields], [bFor], [bWhile], [nNext], [nRecord], [lRest])

// Sorting (sort_functions.cpp).
void fn_dbsort();        // __DBSORT(cTargetFile, aFields, [bFor], [bWhile], [nNext], [nRecord], [lRest])


// Orders (order_functions.cpp).
void fn_ordcondset();     // ORDCONDSET(cFor, bFor, lAll, bWhile, bEval, nStep, nStart, nNext, nRecord, lRest, lDescend)
void fn_ordcreate();      // ORDCREATE(cFile, [cOrder], cKey, [bKey], [lUnique])
void fn_dbcreateindex();  // DBCREATEINDEX(cFile, cKey, [bKey], [lUnique])
void fn_ordlistadd();     // ORDLISTADD(cFile), also DBSETINDEX
void fn_ordlistclear();   // ORDLISTCLEAR(), also DBCLEARINDEX
void fn_ordlistrebuild(); // ORDLISTREBUILD(), also DBREINDEX
void fn_ordsetfocus();    // ORDSETFOCUS([nOrder | cName]) -> the name of the order that controlled
void fn_dbsetorder();     // DBSETORDER(nOrder)
void fn_indexkey();       // INDEXKEY([order]), also ORDKEY
void fn_ordfor();         // ORDFOR([order])
void fn_ordname();        // ORDNAME([order])
void fn_ordbagname();     // ORDBAGNAME([order])
void fn_ordbagext();      // ORDBAGEXT()
void fn_ordcount();       // ORDCOUNT()
void fn_ordisunique();    // ORDISUNIQUE([order])
void fn_orddescend();     // ORDDESCEND([order])
void fn_ordkeycount();    // ORDKEYCOUNT([order])
void fn_ordkeyno();       // ORDKEYNO([order])
void fn_ordkeygoto();     // ORDKEYGOTO(nPosition)
void fn_indexord();       // INDEXORD()
void fn_ordscope();       // ORDSCOPE(nWhich, [xValue])

}  // namespace xbr
