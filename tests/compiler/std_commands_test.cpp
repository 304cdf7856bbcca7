// The bundled command rules end to end: a .prg program that uses the
// everyday table and console commands runs under xbr and shows what the
// commands did on standard output.
#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"

namespace xbr::test {
namespace {

TEST(StdCommands, TableCommandsDoTheirWork) {
  const std::string dir = make_temp_dir("std_commands");
  write_file(dir + "/goods.prg", R"(PROCEDURE Main
  LOCAL n, total
  DBCREATE("goods", {{"CODE", "C", 4, 0}, {"QTY", "N", 5, 0}})
  USE goods NEW EXCLUSIVE
  APPEND BLANK
  REPLACE code WITH "C3", qty WITH 0
  APPEND BLANK
  REPLACE code WITH "A1", qty WITH 3
  APPEND BLANK
  REPLACE code WITH "B2", qty WITH 5
  INDEX ON code TO bycode
  SEEK "B2"
  ? "seek", FOUND(), RECNO()
  COUNT TO n FOR qty > 0
  ? "count", n
  SUM qty TO total
  ? "sum", total
  REPLACE ALL qty WITH qty * 2
  GO TOP
  ?? "top", code
  ? "first", qty
  SET FILTER TO qty > 6
  GO TOP
  ? "filter", code
  SET FILTER TO
  LOCATE FOR code = "C"
  ? "locate", FOUND(), RECNO()
  DELETE
  SET DELETED ON
  COUNT TO n
  ? "left", n
  STORE 7 TO n, total
  ? "store", n + total
  CLOSE ALL
RETURN
)");
  RunResult r = run_program(xbr_binary(), {"run", dir + "/goods.prg"}, dir, {"XBR_MSGBOX_LOG=", "LC_ALL=C"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "seek .T.       3\n"  // RECNO() shows 7 wide
            "count          2\n"
            "sum          8top A1  \n"  // ?? goes on the line of the ? before it
            "first     6\n"
            "filter B2  \n"
            "locate .T.       1\n"
            "left          2\n"
            "store         14\n");
}

// Commands that name other workareas: ALIAS, SELECT, SET RELATION, SKIP
// ALIAS, CLOSE of an alias, and COPY TO a delimited text file.
TEST(StdCommands, AliasesRelationsAndCopies) {
  const std::string dir = make_temp_dir("std_aliases");
  write_file(dir + "/orders.prg", R"(PROCEDURE Main
  LOCAL n
  DBCREATE("cust", {{"ID", "N", 3, 0}, {"NAME", "C", 8, 0}})
  DBCREATE("ord", {{"CID", "N", 3, 0}, {"AMT", "N", 6, 2}})
  USE cust NEW ALIAS cu EXCLUSIVE
  APPEND BLANK
  REPLACE id WITH 1, name WITH "Ana"
  APPEND BLANK
  REPLACE id WITH 2, name WITH "Luis"
  INDEX ON id TO custid
  USE ord NEW
  APPEND BLANK
  REPLACE cid WITH 2, amt WITH 10.5
  APPEND BLANK
  REPLACE cid WITH 1, amt WITH 3
  SET RELATION TO cid INTO cu
  GO TOP
  ? ord->cid, cu->name
  SKIP
  ? ord->cid, cu->name
  SELECT cu
  GO TOP
  SKIP 1 ALIAS ord
  ? ALIAS(), ord->(EOF())
  COPY TO out.txt DELIMITED
  SELECT ord
  SUM amt TO n
  ? n
  CLOSE cu
  ? USED(), SELECT("cu")
  CLOSE DATABASES
RETURN
)");
  RunResult r = run_program(xbr_binary(), {"run", dir + "/orders.prg"}, dir, {"XBR_MSGBOX_LOG=", "LC_ALL=C"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "  2 Luis    \n"
            "  1 Ana     \n"
            "CU .T.\n"  // ord stood on its last record
            "        13.50\n"
            ".T.          0\n");
  EXPECT_EQ(read_file(dir + "/out.txt"), "1,\"Ana\"\r\n2,\"Luis\"\r\n");
}

// SET DATE picks a format, SET CENTURY turns its two year letters into four
// and back, in the case they were written in.
TEST(StdCommands, DateFormatAndCentury) {
  const std::string dir = make_temp_dir("std_century");
  write_file(dir + "/century.prg", R"(PROCEDURE Main
  LOCAL d
  SET DATE BRITISH
  d := CTOD("01/02/2003")
  ? SET(4), DTOC(d)
  SET CENTURY ON
  ? SET(4), DTOC(d)
  SET CENTURY ON
  ? SET(4)
  SET DATE FORMAT "YY-MM-DD"
  ? __SETCENTURY(.T.), SET(4)
  SET CENTURY OFF
  ? SET(4), DTOC(d)
RETURN
)");
  RunResult r = run_program(xbr_binary(), {"run", dir + "/century.prg"}, dir, {"XBR_MSGBOX_LOG=", "LC_ALL=C"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "dd/mm/yy 01/02/03\n"
            "dd/mm/yyyy 01/02/2003\n"
            "dd/mm/yyyy\n"
            ".F. YYYY-MM-DD\n"
            "YY-MM-DD 03-02-01\n");
}

}  // namespace
}  // namespace xbr::test
