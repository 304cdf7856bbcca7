// The bundled standard rules (std_rules.h): every everyday command is a
// rule here, turned into a call of the run-time function that does the
// work; a command whose function the run-time lacks still becomes that
// call, so that using it stops with the undefined-function error.
//
// Later rules are tried first, so a general form comes before the special
// forms it would swallow (GO <n> before GO TOP).  A ';' that ends a line
// continues the rule on the next; a ';' that parts two statements of a
// result therefore opens the next line.
#include "compiler/std_rules.h"

namespace xbr {

namespace {

// Holds the command rules as one constant text, which std_rules_text hands out. Commands with a
// scope pass FOR and WHILE as code blocks to a function that walks the records, while short forms
// such as DELETE alone act on the current record. Order inside a result matters too: SUM a, b TO
// x, y first sets x := y := 0 and then adds in a DBEVAL block, and INDEX ON sets the condition
// with ORDCONDSET before DBCREATEINDEX builds the index. SET INDEX and SET RELATION clear the old
// list first unless ADDITIVE is given.
constexpr const char* kText = R"XBH(
// ---- console
#command ? [<list,...>]             => QOUT(<list>)
#command ?? [<list,...>]            => QQOUT(<list>)
#command WAIT [<prompt>]            => __WAIT(<prompt>)
#command WAIT [<prompt>] TO <var>   => <var> := __WAIT(<prompt>)
#command ACCEPT [<prompt>] TO <var> => <var> := __ACCEPT(<prompt>)
#command QUIT                       => __QUIT()
#command CANCEL                     => __QUIT()

// ---- memory variables
#command STORE <value> TO <var1> [, <varN>] => <var1> := [<varN> := ] <value>
#command RELEASE <vars,...>         => __MXRELEASE(<"vars">)
#command RELEASE ALL                => __MRELEASE("*", .T.)
#command RELEASE ALL LIKE <*skel*>  => __MRELEASE(#<skel>, .T.)
#command RELEASE ALL EXCEPT <*skel*> => __MRELEASE(#<skel>, .F.)
#command CLEAR MEMORY               => __MCLEAR()

// ---- settings (numbers of the SET function)
#command SET EXACT <x:ON,OFF,&>     => SET(1, <(x)>)
#command SET EXACT (<x>)            => SET(1, <x>)
#command SET FIXED <x:ON,OFF,&>     => SET(2, <(x)>)
#command SET FIXED (<x>)            => SET(2, <x>)
#command SET DECIMALS TO <n>        => SET(3, <n>)
#command SET DECIMALS TO            => SET(3, 0)
#command SET DATE FORMAT [TO] <f>   => SET(4, <f>)
#command SET DATE [TO] AMERICAN     => SET(4, "mm/dd/yy")
#command SET DATE [TO] ANSI         => SET(4, "yy.mm.dd")
#command SET DATE [TO] BRITISH      => SET(4, "dd/mm/yy")
#command SET DATE [TO] FRENCH       => SET(4, "dd/mm/yy")
#command SET DATE [TO] GERMAN       => SET(4, "dd.mm.yy")
#command SET DATE [TO] ITALIAN      => SET(4, "dd-mm-yy")
#command SET DATE [TO] JAPANESE     => SET(4, "yy/mm/dd")
#command SET DATE [TO] USA          => SET(4, "mm-dd-yy")
#command SET CENTURY <x:ON,OFF,&>   => __SETCENTURY(<(x)>)
#command SET CENTURY (<x>)          => __SETCENTURY(<x>)
#command SET EPOCH TO <year>        => SET(5, <year>)
#command SET PATH TO <*path*>       => SET(6, <(path)>)
#command SET PATH TO                => SET(6, "")
#command SET DEFAULT TO <(path)>    => SET(7, <(path)>)
#command SET DEFAULT TO             => SET(7, "")
#command SET EXCLUSIVE <x:ON,OFF,&> => SET(8, <(x)>)
#command SET EXCLUSIVE (<x>)        => SET(8, <x>)
#command SET SOFTSEEK <x:ON,OFF,&>  => SET(9, <(x)>)
#command SET SOFTSEEK (<x>)         => SET(9, <x>)
#command SET DELETED <x:ON,OFF,&>   => SET(11, <(x)>)
#command SET DELETED (<x>)          => SET(11, <x>)
#command SET DEVICE TO <x:SCREEN,PRINTER> => SET(20, <(x)>)

// ---- tables and workareas
#command USE                        => DBCLOSEAREA()
#command USE <(db)> [VIA <rdd>] [ALIAS <a>] [<new: NEW>] [<ex: EXCLUSIVE>] ;
             [<sh: SHARED>] [<ro: READONLY>] [INDEX <(index1)> [, <(indexn)>]] ;
      => DBUSEAREA(<.new.>, <rdd>, <(db)>, <(a)>, [<.sh.>][!<.ex.>], <.ro.>) ;
         [; DBSETINDEX(<(index1)>)] [; DBSETINDEX(<(indexn)>)]
#command SELECT <(area)>            => DBSELECTAREA(<(area)>)
#command CLOSE                      => DBCLOSEAREA()
#command CLOSE <alias>              => <alias>->(DBCLOSEAREA())
#command CLOSE DATABASES            => DBCLOSEALL()
#command CLOSE ALL                  => DBCLOSEALL() ; DBSELECTAREA(1)
#command CLOSE INDEXES              => DBCLEARINDEX()
#command COMMIT                     => DBCOMMITALL()
#command UNLOCK                     => DBUNLOCK()
#command UNLOCK ALL                 => DBUNLOCKALL()

// ---- moving about
#command GO <n>                     => DBGOTO(<n>)
#command GOTO <n>                   => DBGOTO(<n>)
#command GO TOP                     => DBGOTOP()
#command GOTO TOP                   => DBGOTOP()
#command GO BOTTOM                  => DBGOBOTTOM()
#command GOTO BOTTOM                => DBGOBOTTOM()
#command SKIP                       => DBSKIP(1)
#command SKIP <n>                   => DBSKIP(<n>)
#command SKIP ALIAS <a>             => <a>->(DBSKIP(1))
#command SKIP <n> ALIAS <a>         => <a>->(DBSKIP(<n>))
#command SEEK <key> [<soft: SOFTSEEK>] => DBSEEK(<key>[, <.soft.>])
#command LOCATE [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest: REST>] [ALL] ;
      => __DBLOCATE(<{for}>, <{while}>, <next>, <rec>, <.rest.>)
#command CONTINUE                   => __DBCONTINUE()

// ---- changing records
#command APPEND BLANK               => DBAPPEND()
#command REPLACE [<f1> WITH <v1> [, <fN> WITH <vN>]] ;
             [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest: REST>] [ALL] ;
      => DBEVAL({|| _FIELD-><f1> := <v1>[, _FIELD-><fN> := <vN>]}, ;
                <{for}>, <{while}>, <next>, <rec>, <.rest.>)
#command REPLACE <f1> WITH <v1> [, <fN> WITH <vN>] ;
      => _FIELD-><f1> := <v1> [; _FIELD-><fN> := <vN>]
#command DELETE [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest: REST>] [ALL] ;
      => DBEVAL({|| DBDELETE()}, <{for}>, <{while}>, <next>, <rec>, <.rest.>)
#command DELETE                     => DBDELETE()
#command RECALL [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest: REST>] [ALL] ;
      => DBEVAL({|| DBRECALL()}, <{for}>, <{while}>, <next>, <rec>, <.rest.>)
#command RECALL                     => DBRECALL()
#command DELETE FILE <(file)>       => FERASE(<(file)>)
#command ERASE <(file)>             => FERASE(<(file)>)
#command RENAME <(old)> TO <(new)>  => FRENAME(<(old)>, <(new)>)
#command PACK                       => __DBPACK()
#command ZAP                        => __DBZAP()

// ---- indexes
#command INDEX ON <key> TO <(file)> [<u: UNIQUE>] [FOR <for>] [<descend: DESCENDING>] ;
      => ORDCONDSET(<"for">, <{for}>, , , , , , , , , <.descend.>) ;
       ; DBCREATEINDEX(<(file)>, <"key">, <{key}>[, <.u.>])
#command SET INDEX TO [<(index1)> [, <(indexn)>]] ;
      => DBCLEARINDEX() [; DBSETINDEX(<(index1)>)] [; DBSETINDEX(<(indexn)>)]
#command SET INDEX TO [<(index1)> [, <(indexn)>]] ADDITIVE ;
      => [DBSETINDEX(<(index1)>)] [; DBSETINDEX(<(indexn)>)]
#command SET ORDER TO <n>           => DBSETORDER(<n>)
#command SET ORDER TO               => DBSETORDER(0)
#command REINDEX                    => DBREINDEX()

// ---- filters and relations
#command SET FILTER TO              => DBCLEARFILTER()
#command SET FILTER TO <x>          => DBSETFILTER(<{x}>, <"x">)
#command SET FILTER TO <x:&>        => IF EMPTY(<(x)>) ; DBCLEARFILTER() ;
                                     ; ELSE ; DBSETFILTER(<{x}>, <(x)>) ; ENDIF
#command SET RELATION TO            => DBCLEARRELATION()
#command SET RELATION TO <key1> INTO <(alias1)> [, [TO] <keyN> INTO <(aliasN)>] ;
      => DBCLEARRELATION() ; DBSETRELATION(<(alias1)>, <{key1}>, <"key1">) ;
         [; DBSETRELATION(<(aliasN)>, <{keyN}>, <"keyN">)]
#command SET RELATION ADDITIVE TO <key1> INTO <(alias1)> [, [TO] <keyN> INTO <(aliasN)>] ;
      => DBSETRELATION(<(alias1)>, <{key1}>, <"key1">) ;
         [; DBSETRELATION(<(aliasN)>, <{keyN}>, <"keyN">)]

// ---- copying, counting, summing
#command COPY TO <(file)> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
             [RECORD <rec>] [<rest: REST>] [ALL] [VIA <rdd>] ;
      => __DBCOPY(<(file)>, {<(fields)>}, <{for}>, <{while}>, <next>, <rec>, <.rest.>, <rdd>)
#command COPY TO <(file)> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
             [RECORD <rec>] [<rest: REST>] [ALL] DELIMITED [WITH <*delim*>] ;
      => __DBCOPYDELIM(<(file)>, <(delim)>, {<(fields)>}, <{for}>, <{while}>, <next>, <rec>, <.rest.>)
#command APPEND FROM <(file)> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
             [RECORD <rec>] [<rest: REST>] [ALL] [VIA <rdd>] ;
      => __DBAPP(<(file)>, {<(fields)>}, <{for}>, <{while}>, <next>, <rec>, <.rest.>, <rdd>)
#command APPEND FROM <(file)> [FIELDS <fields,...>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
             [RECORD <rec>] [<rest: REST>] [ALL] DELIMITED [WITH <*delim*>] ;
      => __DBAPPDELIM(<(file)>, <(delim)>, {<(fields)>}, <{for}>, <{while}>, <next>, <rec>, <.rest.>)
#command COUNT TO <var> [FOR <for>] [WHILE <while>] [NEXT <next>] [RECORD <rec>] [<rest: REST>] [ALL] ;
      => <var> := __DBCOUNT(<{for}>, <{while}>, <next>, <rec>, <.rest.>)
#command SUM <x1> [, <xN>] TO <v1> [, <vN>] [FOR <for>] [WHILE <while>] [NEXT <next>] ;
             [RECORD <rec>] [<rest: REST>] [ALL] ;
      => <v1> := [<vN> := ] 0 ;
       ; DBEVAL({|| <v1> := <v1> + <x1>[, <vN> := <vN> + <xN>]}, ;
                <{for}>, <{while}>, <next>, <rec>, <.rest.>)
)XBH";

}  // namespace

// Returns the constant itself, so the pointer is never null, stays valid for the whole run and
// must not be freed. The text begins with the line break that follows the opening delimiter, so
// its first line is empty and the console heading is its second. Inside the raw string quotes and
// backslashes stand as they are, but a rule must not contain the closing delimiter sequence, which
// would end the text there.
const char* std_rules_text() { return kText; }

}  // namespace xbr
