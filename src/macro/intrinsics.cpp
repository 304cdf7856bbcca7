// The IntrinsicTable and its lookup.
//
// DEVPOS, INKEY, PCOL and PROW compile to opcodes 200 to 204, which have no
// instruction: such a call stops the run when it executes.  QSUPER's
// PUSHSUPER is valid only once the object system has installed it.  The
// entries stay so that the names keep their meaning in compiled texts.
#include "macro/intrinsics.h"

#include <cstring>

#include "core/opcodes.h"

namespace xbr {

namespace {
// Decides whether a function call in a parsed text becomes a single opcode or stays a call by
// name. The parser asks once per call, in its building pass, after the arguments have been
// counted; names that follow or contain an & skip the question. An answer of false makes the
// parser refuse the whole text, except for an abbreviation in compiled source, which it turns back
// into a call by name. The parser also walks the same table to recognise those abbreviations, so
// the rows serve two readers. Nothing here changes at run time.
constexpr u8 kOpDevpos = 200;
// Must stay directly below the one-argument opcode, because the INKE and INKEY rows reach 202 by
// adding the argument count to 201.
constexpr u8 kOpInkey0 = 201;  // 202 with one argument
constexpr u8 kOpPcol = 203;
constexpr u8 kOpProw = 204;
}  // namespace

// The row count is fixed in the header, so a new row needs that constant raised as well; a
// constant larger than the rows would leave entries with a null name, which the lookup would pass
// to strcmp. Every spelling of one function must repeat the same opcode and by_count: the parser's
// abbreviation test looks for a longer name with the same beginning and those two values equal.
// That is how SECOND counts as short for SECONDS, while VAL, though it begins VALTYPE, remains a
// full name.
const IntrinsicEntry kIntrinsicTable[kIntrinsicCount] = {
    {"AADD", 2, 2, OP_AADD, false},
    {"ABS", 1, 1, OP_ABS, false},
    {"ASC", 1, 1, OP_ASC, false},
    {"AT", 2, 2, OP_AT, false},
    {"BOF", 0, 0, OP_BOF, false},
    {"BREAK", 1, 1, OP_BREAK, false},
    {"CDOW", 1, 1, OP_CDOW, false},
    {"CHR", 1, 1, OP_CHR, false},
    {"CMON", 1, 1, OP_CMONTH, false},
    {"CMONT", 1, 1, OP_CMONTH, false},
    {"CMONTH", 1, 1, OP_CMONTH, false},
    {"COL", 0, 0, OP_COL, false},
    {"CTOD", 1, 1, OP_CTOD, false},
    {"DATE", 0, 0, OP_DATE, false},
    {"DAY", 1, 1, OP_DAY, false},
    {"DELE", 0, 0, OP_DELETED, false},
    {"DELET", 0, 0, OP_DELETED, false},
    {"DELETE", 0, 0, OP_DELETED, false},
    {"DELETED", 0, 0, OP_DELETED, false},
    {"DEVP", 2, 2, kOpDevpos, false},
    {"DEVPO", 2, 2, kOpDevpos, false},
    {"DEVPOS", 2, 2, kOpDevpos, false},
    {"DOW", 1, 1, OP_DOW, false},
    {"DTOC", 1, 1, OP_DTOC, false},
    {"DTOS", 1, 1, OP_DTOS, false},
    {"EMPT", 1, 1, OP_EMPTY, false},
    {"EMPTY", 1, 1, OP_EMPTY, false},
    {"EOF", 0, 0, OP_EOF, false},
    {"EVAL", 1, kAnyArgs, OP_EVALBLOCK, false},
    {"EXP", 1, 1, OP_EXP, false},
    {"FCOU", 0, 0, OP_FCOUNT, false},
    {"FCOUN", 0, 0, OP_FCOUNT, false},
    {"FCOUNT", 0, 0, OP_FCOUNT, false},
    {"FIEL", 1, 1, OP_FIELDNAME, false},
    {"FIELD", 1, 1, OP_FIELDNAME, false},
    {"FIELDN", 1, 1, OP_FIELDNAME, false},
    {"FIELDNA", 1, 1, OP_FIELDNAME, false},
    {"FIELDNAM", 1, 1, OP_FIELDNAME, false},
    {"FIELDNAME", 1, 1, OP_FIELDNAME, false},
    {"FLOC", 0, 0, OP_FLOCK, false},
    {"FLOCK", 0, 0, OP_FLOCK, false},
    {"FOUN", 0, 0, OP_FOUND, false},
    {"FOUND", 0, 0, OP_FOUND, false},
    {"INKE", 0, 1, kOpInkey0, true},
    {"INKEY", 0, 1, kOpInkey0, true},
    {"INT", 1, 1, OP_INT, false},
    {"LAST", 0, 0, OP_RECCOUNT, false},
    {"LASTR", 0, 0, OP_RECCOUNT, false},
    {"LASTRE", 0, 0, OP_RECCOUNT, false},
    {"LASTREC", 0, 0, OP_RECCOUNT, false},
    {"LEFT", 2, 2, OP_LEFT, false},
    {"LEN", 1, 1, OP_LEN, false},
    {"LOG", 1, 1, OP_LOG, false},
    {"LOWE", 1, 1, OP_LOWER, false},
    {"LOWER", 1, 1, OP_LOWER, false},
    {"LTRI", 1, 1, OP_LTRIM, false},
    {"LTRIM", 1, 1, OP_LTRIM, false},
    {"MAX", 2, 2, OP_MAX, false},
    {"MIN", 2, 2, OP_MIN, false},
    {"MONT", 1, 1, OP_MONTH, false},
    {"MONTH", 1, 1, OP_MONTH, false},
    {"PCOL", 0, 0, kOpPcol, false},
    {"PCOU", 0, 0, OP_PCOUNT, false},
    {"PCOUN", 0, 0, OP_PCOUNT, false},
    {"PCOUNT", 0, 0, OP_PCOUNT, false},
    {"PROW", 0, 0, kOpProw, false},
    {"QSEL", 0, 0, OP_PUSHSELF, false},
    {"QSELF", 0, 0, OP_PUSHSELF, false},
    {"QSUPER", 0, 0, OP_PUSHSUPER, false},
    {"RECC", 0, 0, OP_RECCOUNT, false},
    {"RECCO", 0, 0, OP_RECCOUNT, false},
    {"RECCOU", 0, 0, OP_RECCOUNT, false},
    {"RECCOUN", 0, 0, OP_RECCOUNT, false},
    {"RECCOUNT", 0, 0, OP_RECCOUNT, false},
    {"RECN", 0, 0, OP_RECNO, false},
    {"RECNO", 0, 0, OP_RECNO, false},
    {"REPL", 2, 2, OP_REPLICATE, false},
    {"REPLI", 2, 2, OP_REPLICATE, false},
    {"REPLIC", 2, 2, OP_REPLICATE, false},
    {"REPLICA", 2, 2, OP_REPLICATE, false},
    {"REPLICAT", 2, 2, OP_REPLICATE, false},
    {"REPLICATE", 2, 2, OP_REPLICATE, false},
    {"RLOC", 0, 0, OP_RLOCK, false},
    {"RLOCK", 0, 0, OP_RLOCK, false},
    {"ROUN", 2, 2, OP_ROUND, false},
    {"ROUND", 2, 2, OP_ROUND, false},
    {"ROW", 0, 0, OP_ROW, false},
    {"RTRI", 1, 1, OP_TRIM, false},
    {"RTRIM", 1, 1, OP_TRIM, false},
    {"SECO", 0, 0, OP_SECONDS, false},
    {"SECON", 0, 0, OP_SECONDS, false},
    {"SECOND", 0, 0, OP_SECONDS, false},
    {"SECONDS", 0, 0, OP_SECONDS, false},
    {"SELE", 0, 1, OP_SELECT0, true},
    {"SELEC", 0, 1, OP_SELECT0, true},
    {"SELECT", 0, 1, OP_SELECT0, true},
    {"SETP", 2, 2, OP_SETPOS, false},
    {"SETPO", 2, 2, OP_SETPOS, false},
    {"SETPOS", 2, 2, OP_SETPOS, false},
    {"SPAC", 1, 1, OP_SPACE, false},
    {"SPACE", 1, 1, OP_SPACE, false},
    {"SQRT", 1, 1, OP_SQRT, false},
    {"STR", 1, 3, OP_STR1, true},
    {"SUBS", 2, 3, OP_SUBSTR2, true},
    {"SUBST", 2, 3, OP_SUBSTR2, true},
    {"SUBSTR", 2, 3, OP_SUBSTR2, true},
    {"TIME", 0, 0, OP_TIME, false},
    {"TRAN", 2, 2, OP_TRANSFORM, false},
    {"TRANS", 2, 2, OP_TRANSFORM, false},
    {"TRANSF", 2, 2, OP_TRANSFORM, false},
    {"TRANSFO", 2, 2, OP_TRANSFORM, false},
    {"TRANSFOR", 2, 2, OP_TRANSFORM, false},
    {"TRANSFORM", 2, 2, OP_TRANSFORM, false},
    {"TRIM", 1, 1, OP_TRIM, false},
    {"TYPE", 1, 1, OP_MACROTYPE, false},
    {"UPPE", 1, 1, OP_UPPER, false},
    {"UPPER", 1, 1, OP_UPPER, false},
    {"VAL", 1, 1, OP_VAL, false},
    {"VALT", 1, 1, OP_VALTYPE, false},
    {"VALTY", 1, 1, OP_VALTYPE, false},
    {"VALTYP", 1, 1, OP_VALTYPE, false},
    {"VALTYPE", 1, 1, OP_VALTYPE, false},
    {"WORD", 1, 1, OP_WORD, false},
    {"YEAR", 1, 1, OP_YEAR, false},
};

// Scans the rows from the top and lets the first exact match decide. The comparison is
// case-sensitive, so the name must already be upper case, as the lexer leaves identifiers.
bool LookupIntrinsic(const char* name, u32 arg_count, u8& opcode) {
  // Cleared first, so that both a refusal and an unlisted name leave 0, which the parser's call
  // node takes to mean no opcode.
  opcode = 0;
  for (const IntrinsicEntry& e : kIntrinsicTable) {
    if (std::strcmp(e.name, name) != 0) continue;
    // SUBSTR accepts 2 or 3 arguments, so 1 or 4 is refused. Empty places were counted by the
    // parser, so AT(,) arrives with 2 and passes. The kAnyArgs test comes before the upper
    // comparison because 255 is a marker there, not a limit: EVAL with 300 arguments is accepted.
    if (arg_count < e.min_args || (e.max_args != kAnyArgs && arg_count > e.max_args)) return false;
    // STR with 3 arguments gives OP_STR1 + (3 - 1), two above its base, so the opcodes of a
    // by_count family must be consecutive in order of argument count. The range check above keeps
    // the subtraction from wrapping below zero.
    opcode = static_cast<u8>(e.by_count ? e.opcode + (arg_count - e.min_args) : e.opcode);
    return true;
  }
  // Any argument count is accepted here, since nothing is known about the function. An unlisted
  // shortening such as DEL also ends here and is not an error at this stage.
  return true;  // not in the table: an ordinary call by name
}

}  // namespace xbr
