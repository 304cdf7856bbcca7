// The .prg preprocessor: comments and continued lines, the directives, each
// kind of match and result marker, the bundled standard rules, nested
// includes and the diagnostics with their file, line and column.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compiler/preprocessor.h"
#include "support/paths.h"

namespace xbr {
namespace {

// Runs small .prg sources through the preprocessor and compares the resulting lines and
// diagnostics as plain strings. run feeds text to preprocess_text and flattens both result vectors
// into an Outcome; text_of builds on it and keeps just the final statement, for tests of one rule.
// Most tests walk a table of Case rows with non-fatal checks, so one bad row doesn't hide the rows
// after it. The bundled rules are off unless a test asks for them, which keeps a row that defines
// its own rules independent of them. Includes works on real files and calls preprocess_file
// directly.
struct Outcome {
  // Empty when nothing is left to compile, as for a source that holds only a comment.
  std::string lines;   // "line: text" per output line
  std::string errors;  // "file:line:col: message" per diagnostic
  // Read only by Diagnostics; the other users of run judge success by errors being empty.
  bool ok = false;
};

// Each entry gets a newline, the last one too, so an expected string ends in "\n" even where the
// source doesn't. The file of a line is left out here; Includes checks it on the vector itself.
std::string lines_of(const std::vector<PpLine>& out) {
  std::string s;
  for (const PpLine& l : out) s += std::to_string(l.line) + ": " + l.text + "\n";
  return s;
}

// Keeps the order of reporting and drops nothing, so a comparison with a single expected line also
// proves that no second diagnostic followed.
std::string errors_of(const std::vector<PpDiagnostic>& errors) {
  std::string s;
  for (const PpDiagnostic& e : errors)
    s += e.file + ":" + std::to_string(e.line) + ":" + std::to_string(e.col) + ": " + e.message + "\n";
  return s;
}

// opt is taken by value so that it can be changed here without touching the caller's copy. The
// std_rules argument overwrites opt.std_rules, so setting that field in the options passed in has
// no effect.
Outcome run(const std::string& text, bool std_rules = false, PpOptions opt = {}) {
  opt.std_rules = std_rules;
  std::vector<PpLine> out;
  std::vector<PpDiagnostic> errors;
  Outcome o;
  // The name is a label for text held in memory. The expected strings in Diagnostics all begin
  // with it, so the two must change together.
  o.ok = preprocess_text("t.prg", text, opt, out, errors);
  o.lines = lines_of(out);
  o.errors = errors_of(errors);
  return o;
}

// The text of a one-statement source after the rules.
std::string text_of(const std::string& text, bool std_rules) {
  Outcome o = run(text, std_rules);
  // A non-fatal check is needed because the function returns a value, and ASSERT_EQ works only in
  // functions returning void. After a failure the text is still returned and compared by the
  // caller.
  EXPECT_EQ(o.errors, "") << text;
  std::string lines = o.lines;
  std::string last;
  // Relies on lines_of ending each line with a newline. If one were missing, find would give npos,
  // nl + 1 would wrap to 0 and the loop would start over without end.
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t nl = lines.find('\n', at);
    // Overwritten on each pass, so just the last output line survives. A rule that yields several
    // statements is still seen whole, because they stay on one line joined by "; ", as in "F();
    // G(a); G(b)".
    last = lines.substr(at, nl - at);
    at = nl + 1;
  }
  // The first ": " is the one after the line number, so a later one inside the text is kept: "1: c
  // := __ACCEPT(\"Nombre: \")" is cut at index 1 and the text starts at index 3. With no output at
  // all, last is empty and is returned as it is.
  std::size_t colon = last.find(": ");
  return colon == std::string::npos ? last : last.substr(colon + 2);
}

// What expected holds depends on the test: the full "line: text" listing, the bare text of the
// last statement, or the list of diagnostics.
struct Case {
  const char* source;
  const char* expected;
};

TEST(Preprocessor, CommentsAndContinuedLines) {
  const Case cases[] = {
      {"x := 1\n", "1: x := 1\n"},
      {"   x  :=  'a'   \n", "1:    x  :=  'a'\n"},  // untouched: as written, but for trailing blanks
      {"#define N 1\n   x  :=  N\n", "2: x := 1\n"},  // rebuilt from its tokens
      {"* a comment line\nx := 1\n", "2: x := 1\n"},
      {"   * indented comment\n", ""},
      {"NOTE this is a note\nnote too\nnotes := 1\n", "3: notes := 1\n"},
      {"x := 1 && the rest\n", "1: x := 1\n"},
      {"x := 1 // the rest\n", "1: x := 1\n"},
      {"x := \"a // b && c\" // but this goes\n", "1: x := \"a // b && c\"\n"},
      {"x := 'it''s'\n", "1: x := 'it''s'\n"},
      {"? [a && b // c] && d\n", "1: ? [a && b // c]\n"},
      {"x := a[1] && b[2]\n", "1: x := a[1]\n"},
      {"x := 1 /* inline */ + 2\n", "1: x := 1 + 2\n"},
      {"/* first\n   second */ y := 2\n", "2: y := 2\n"},
      {"x := 1 + ;\n     2 + ;  \n     3\nz := 4\n", "1: x := 1 + 2 + 3\n4: z := 4\n"},
      {"a := 1; b := 2\n", "1: a := 1; b := 2\n"},
      {"x := 1\r\ny := 2\r\n\x1Aignored\n", "1: x := 1\n2: y := 2\n"},
      {"\n\n   \nx := 1", "4: x := 1\n"},
  };
  // The source is streamed into each check because a row has no other name in a failure message.
  for (const Case& c : cases) {
    Outcome o = run(c.source);
    EXPECT_EQ(o.lines, c.expected) << c.source;
    EXPECT_EQ(o.errors, "") << c.source;
  }
}

TEST(Preprocessor, DefinesAndConditions) {
  const Case cases[] = {
      {"#define N 10\nx := N + n\n", "2: x := 10 + n\n"},
      {"#define SQ(a) ((a) * (a))\nx := SQ(y + 1)\n", "2: x := ((y + 1) * (y + 1))\n"},
      {"#define PAIR(a, b) {a, b}\nx := PAIR(f(1, 2), 3)\n", "2: x := {f(1, 2), 3}\n"},
      {"#define SQ(a) a*a\nSQ := 3\n", "2: SQ := 3\n"},  // a function-like name without '(' stays
      {"#define A B\n#define B 7\nx := A\n", "3: x := 7\n"},
      {"#define N 1\n#undef N\nx := N\n", "3: x := N\n"},
      {"#define EMPTY\nx := 1 EMPTY\n", "2: x := 1\n"},
      {"#define N 1\n#ifdef N\na\n#else\nb\n#endif\n", "3: a\n"},
      {"#ifdef N\na\n#else\nb\n#endif\n", "4: b\n"},
      {"#ifndef N\na\n#endif\n", "2: a\n"},
      {"#ifdef X\n#ifdef Y\na\n#else\nb\n#endif\n#else\nc\n#endif\n", "8: c\n"},
      {"#ifdef X\n#define N 1\n#error not read\n#bogus\n#endif\nx := N\n", "6: x := N\n"},
      {"#define S \"a b\"\nx := S\n", "2: x := \"a b\"\n"},
      {"x := \"N\"\n#define N 1\n", "1: x := \"N\"\n"},  // neither before its definition nor in strings
  };
  for (const Case& c : cases) {
    Outcome o = run(c.source);
    EXPECT_EQ(o.lines, c.expected) << c.source;
    EXPECT_EQ(o.errors, "") << c.source;
  }
  // Every use on a long line is replaced, however many there are.
  std::string many = "#define N 1\nx := {N", all = "x := {1";
  // Adds 500 uses to the first, 501 in all, growing source and expected text in step. The limit
  // that stops self-producing rules, tested in Diagnostics, must not be reached by a line that
  // merely has many uses.
  for (int i = 0; i < 500; ++i) many += ", N", all += ", 1";
  Outcome big = run(many + "}\n");
  EXPECT_EQ(big.lines, "2: " + all + "}\n");
  EXPECT_EQ(big.errors, "");

  PpOptions opt;
  // Definitions given from outside act like #define lines before the source. DEBUG has an empty
  // value yet still counts as defined for #ifdef, and LEVEL is replaced by 3.
  opt.defines = {{"DEBUG", ""}, {"LEVEL", "3"}};
  Outcome o = run("#ifdef DEBUG\nx := LEVEL\n#endif\n", false, opt);
  EXPECT_EQ(o.lines, "2: x := 3\n");
}

// Each kind of match marker and result marker.
TEST(Preprocessor, MarkersOfRules) {
  // Each source holds its own rules first and the statement last. A statement that no rule accepts
  // must come back unchanged, as "SET SOUND maybe" does. A bracketed part of the result is
  // repeated once for each value its marker collected: in "PUT 0 TO x, y, z", a is x and b
  // collects y and z, so "[<b> := ]" gives "y := z := " and the whole reads "x := y := z := 0".
  // With no value the part vanishes. Abbreviation needs at least four letters, so disp matches
  // DISPLAY but dis doesn't.
  const Case cases[] = {
      // regular match: one expression, ending where a word follows an operand
      {"#command SHOW <x> => QOUT(<x>)\nSHOW a + f(1, 2)[3]:name\n", "QOUT(a + f(1, 2)[3]:name)"},
      {"#command SHOW <x> TO <y> => <y> := <x>\nSHOW -a * 2 TO b\n", "b := -a * 2"},
      // list match and its forms in the result
      {"#command SHOW <x,...> => F(<x>) ; G(<\"x\">)\nSHOW a, b + 1\n", "F(a, b + 1); G(\"a\", \"b + 1\")"},
      {"#command SHOW <x,...> => F(#<x>)\nSHOW a, b\n", "F(\"a, b\")"},
      {"#command SHOW <x,...> => F() [; G(<x>)]\nSHOW a, b\n", "F(); G(a); G(b)"},
      // restricted match, with abbreviated words and a macro
      {"#command SET SOUND <x:ON,OFF,&> => S(<(x)>)\nSET SOUND off\n", "S(\"off\")"},
      {"#command SET SOUND <x:ON,OFF,&> => S(<(x)>)\nSET SOUND &v\n", "S(v)"},
      {"#command SET SOUND <x:ON,OFF> => S(<(x)>)\nSET SOUND maybe\n", "SET SOUND maybe"},
      // wild match takes the rest, even nothing
      {"#command TELL <*x*> => T(#<x>)\nTELL it, all; now\n", "T(\"it, all\"); now"},
      {"#command TELL [<*x*>] => T(#<x>)\nTELL\n", "T(\"\")"},
      // extended match: a file name as written, or an expression in parentheses
      {"#command OPEN <(f)> => O(<(f)>)\nOPEN c:\\data\\goods.dbf\n", "O(\"c:\\data\\goods.dbf\")"},
      {"#command OPEN <(f)> => O(<(f)>)\nOPEN (cName + \".dbf\")\n", "O((cName + \".dbf\"))"},
      {"#command OPEN <(f)> => O(<(f)>)\nOPEN \"x.dbf\"\n", "O(\"x.dbf\")"},
      {"#command OPEN <(f)> => O(<(f)>)\nOPEN &cFile\n", "O(cFile)"},
      // minimal match: one token
      {"#command ONE <!x!> <y> => P(<x>, <y>)\nONE a -1\n", "P(a, -1)"},
      // stringify forms: a quote that the text does not hold
      {"#command SAY <x> => Q(<\"x\">)\nSAY a = \"b\"\n", "Q('a = \"b\"')"},
      {"#command SAY <x> => Q(<\"x\">)\nSAY a = \"b\" + 'c'\n", "Q([a = \"b\" + 'c'])"},
      // blockify and logify
      {"#command EACH <x> [<r: REVERSE>] => E(<{x}>, <.r.>)\nEACH y * 2\n", "E({|| y * 2}, .F.)"},
      {"#command EACH <x> [<r: REVERSE>] => E(<{x}>, <.r.>)\nEACH y REVERSE\n", "E({|| y}, .T.)"},
      {"#command EACH <x> => E(<{x}>)\nEACH {|a| a}\n", "E({|a| a})"},
      // absent markers: nothing, "" for the dumb form, .F. for logify
      {"#command DO IT [WITH <x>] => D(<x>, #<x>, <\"x\">, <(x)>, <{x}>, <.x.>)\nDO IT\n", "D(, \"\", , , , .F.)"},
      // optional clauses in any order, each as often as it comes
      {"#command MAKE <a> [SIZE <s>] [COLOR <c>] => M(<a>, <s>, <c>)\nMAKE box COLOR red SIZE 3\n", "M(box, 3, red)"},
      {"#command PUT <v> TO <a> [, <b>] => <a> := [<b> := ] <v>\nPUT 0 TO x, y, z\n", "x := y := z := 0"},
      {"#command SUMUP <x> [, <xn>] TO <v> [, <vn>] => <v> += <x>[; <vn> += <xn>]\nSUMUP a, b TO c, d\n", "c += a; d += b"},
      {"#command T [<x> [, <y>]] => F(<x>) [; G(<y>)]\nT 1, 2, 3\n", "F(1); G(2); G(3)"},
      // a word of the rule after optional clauses ends them
      {"#command ASK [<p>] TO <v> => <v> := A(<p>)\nASK TO k\n", "k := A()"},
      // words of four letters or more match abbreviated and in any case
      {"#command DISPLAY STRUCTURE => DS()\ndisp stru\n", "DS()"},
      {"#command DISPLAY STRUCTURE => DS()\ndis structure\n", "dis structure"},
      {"#xcommand DISPLAY STRUCTURE => DS()\ndisp structure\n", "disp structure"},
      {"#xcommand DISPLAY STRUCTURE => DS()\ndisplay Structure\n", "DS()"},
      // a command must take the whole statement; a translation any part
      {"#command GO <n> => G(<n>)\nx := GO 1\n", "x := GO 1"},
      {"#translate TWICE(<x>) => (<x> * 2)\nx := TWICE(a) + TWICE(b)\n", "x := (a * 2) + (b * 2)"},
      {"#xtranslate .sq.<x> => (<x>*<x>)\ny := .sq.a\n", "y := (a*a)"},
      // later rules first; a result is read again for commands
      {"#command GO <n> => G(<n>)\n#command GO TOP => T()\nGO TOP\n", "T()"},
      {"#command A <x> => B <x>\n#command B <x> => C(<x>)\nA 5\n", "C(5)"},
      // escaped characters are literal in both patterns
      {"#command ITEM <x> AT \\[<i>\\] => <x>\\[<i>\\]\nITEM a AT [2]\n", "a[2]"},
      {"#command SAY <x> => QOUT(\"<x>\")\nSAY 1\n", "QOUT(\"<x>\")"},
  };
  // The bundled rules stay off, since their own SET or SKIP commands could otherwise match before
  // or after the rule under test.
  for (const Case& c : cases) EXPECT_EQ(text_of(c.source, false), c.expected) << c.source;
}

// The everyday commands of the bundled rules.
TEST(Preprocessor, StandardRules) {
  // Omitted clauses leave empty argument slots so that later arguments keep their positions. A
  // bare name becomes a string, while a parenthesised one stays an expression: "USE goods" passes
  // "goods", "USE (cFile)" passes (cFile). REPLACE alone gives assignments joined by semicolons
  // for the current record; with a scope or condition such as ALL, FOR or NEXT they move into a
  // DBEVAL block, where commas must join them. The last rows guard against rules that grab a
  // variable or function sharing a command's name.
  const Case cases[] = {
      {"? \"a\", 1", "QOUT(\"a\", 1)"},
      {"?", "QOUT()"},
      {"?? x", "QQOUT(x)"},
      {"USE goods", "DBUSEAREA(.F., , \"goods\", , , .F.)"},
      {"USE goods NEW ALIAS g SHARED READONLY VIA \"DBFNTX\"", "DBUSEAREA(.T., \"DBFNTX\", \"goods\", \"g\", .T., .T.)"},
      {"USE (cFile) EXCLUSIVE INDEX a, b", "DBUSEAREA(.F., , (cFile), , !.T., .F.); DBSETINDEX(\"a\"); DBSETINDEX(\"b\")"},
      {"USE", "DBCLOSEAREA()"},
      {"SELECT 2", "DBSELECTAREA(2)"},
      {"SELECT goods", "DBSELECTAREA(\"goods\")"},
      {"GO TOP", "DBGOTOP()"},
      {"GOTO BOTTOM", "DBGOBOTTOM()"},
      {"go 7", "DBGOTO(7)"},
      {"SKIP", "DBSKIP(1)"},
      {"SKIP -1", "DBSKIP(-1)"},
      {"SKIP 2 ALIAS g", "g->(DBSKIP(2))"},
      {"APPEND BLANK", "DBAPPEND()"},
      {"REPLACE name WITH \"x\", qty WITH qty + 1", "_FIELD->name := \"x\"; _FIELD->qty := qty + 1"},
      {"REPLACE qty WITH 0 FOR qty < 0", "DBEVAL({|| _FIELD->qty := 0}, {|| qty < 0}, , , , .F.)"},
      {"REPLACE ALL qty WITH 0, n WITH 1", "DBEVAL({|| _FIELD->qty := 0, _FIELD->n := 1}, , , , , .F.)"},
      {"REPLACE qty WITH 1 NEXT 3 REST", "DBEVAL({|| _FIELD->qty := 1}, , , 3, , .T.)"},
      {"DELETE", "DBDELETE()"},
      {"DELETE WHILE qty > 0 RECORD 4", "DBEVAL({|| DBDELETE()}, , {|| qty > 0}, , 4, .F.)"},
      {"RECALL ALL", "DBEVAL({|| DBRECALL()}, , , , , .F.)"},
      {"DELETE FILE old.txt", "FERASE(\"old.txt\")"},
      {"ERASE (cName)", "FERASE((cName))"},
      {"RENAME a.txt TO b.txt", "FRENAME(\"a.txt\", \"b.txt\")"},
      {"PACK", "__DBPACK()"},
      {"ZAP", "__DBZAP()"},
      {"INDEX ON UPPER(name) TO byname UNIQUE",
       "ORDCONDSET(, , , , , , , , , , .F.); DBCREATEINDEX(\"byname\", \"UPPER(name)\", {|| UPPER(name)}, .T.)"},
      {"INDEX ON code TO bycode FOR qty > 0 DESCENDING",
       "ORDCONDSET(\"qty > 0\", {|| qty > 0}, , , , , , , , , .T.); DBCREATEINDEX(\"bycode\", \"code\", {|| code})"},
      {"SET INDEX TO a, b", "DBCLEARINDEX(); DBSETINDEX(\"a\"); DBSETINDEX(\"b\")"},
      {"SET INDEX TO", "DBCLEARINDEX()"},
      {"SET INDEX TO c ADDITIVE", "DBSETINDEX(\"c\")"},
      {"SET ORDER TO 2", "DBSETORDER(2)"},
      {"SET ORDER TO", "DBSETORDER(0)"},
      {"REINDEX", "DBREINDEX()"},
      {"SEEK \"K\"", "DBSEEK(\"K\")"},
      {"SEEK k SOFTSEEK", "DBSEEK(k, .T.)"},
      {"LOCATE FOR code = 3 WHILE .T.", "__DBLOCATE({|| code = 3}, {|| .T.}, , , .F.)"},
      {"CONTINUE", "__DBCONTINUE()"},
      {"SET FILTER TO qty > 0", "DBSETFILTER({|| qty > 0}, \"qty > 0\")"},
      {"SET FILTER TO", "DBCLEARFILTER()"},
      {"SET FILTER TO &cCond", "IF EMPTY(cCond); DBCLEARFILTER(); ELSE; DBSETFILTER({|| &cCond}, cCond); ENDIF"},
      {"SET RELATION TO code INTO other",
       "DBCLEARRELATION(); DBSETRELATION(\"other\", {|| code}, \"code\")"},
      {"SET RELATION ADDITIVE TO a INTO x, TO b INTO y",
       "DBSETRELATION(\"x\", {|| a}, \"a\"); DBSETRELATION(\"y\", {|| b}, \"b\")"},
      {"SET RELATION TO", "DBCLEARRELATION()"},
      {"COPY TO out FIELDS a, b FOR x > 1", "__DBCOPY(\"out\", {\"a\", \"b\"}, {|| x > 1}, , , , .F., )"},
      {"COPY TO out.txt DELIMITED WITH \"|\"", "__DBCOPYDELIM(\"out.txt\", \"|\", {}, , , , , .F.)"},
      {"APPEND FROM old", "__DBAPP(\"old\", {}, , , , , .F., )"},
      {"APPEND FROM old.txt DELIMITED", "__DBAPPDELIM(\"old.txt\", , {}, , , , , .F.)"},
      {"COUNT TO n FOR qty > 0", "n := __DBCOUNT({|| qty > 0}, , , , .F.)"},
      {"SUM qty, price TO a, b", "a := b := 0; DBEVAL({|| a := a + qty, b := b + price}, , , , , .F.)"},
      {"CLOSE ALL", "DBCLOSEALL(); DBSELECTAREA(1)"},
      {"CLOSE DATABASES", "DBCLOSEALL()"},
      {"CLOSE INDEXES", "DBCLEARINDEX()"},
      {"CLOSE goods", "goods->(DBCLOSEAREA())"},
      {"COMMIT", "DBCOMMITALL()"},
      {"UNLOCK", "DBUNLOCK()"},
      {"UNLOCK ALL", "DBUNLOCKALL()"},
      {"STORE 0 TO a, b", "a := b := 0"},
      {"RELEASE a, b", "__MXRELEASE(\"a\", \"b\")"},
      {"RELEASE ALL LIKE tmp*", "__MRELEASE(\"tmp*\", .T.)"},
      {"CLEAR MEMORY", "__MCLEAR()"},
      {"SET EXACT ON", "SET(1, \"ON\")"},
      {"SET EXACT (lOn)", "SET(1, lOn)"},
      {"SET FIXED off", "SET(2, \"off\")"},
      {"SET DECIMALS TO 4", "SET(3, 4)"},
      {"SET DATE BRITISH", "SET(4, \"dd/mm/yy\")"},
      {"SET DATE FORMAT TO \"dd.mm.yyyy\"", "SET(4, \"dd.mm.yyyy\")"},
      {"SET EPOCH TO 1950", "SET(5, 1950)"},
      {"SET CENTURY ON", "__SETCENTURY(\"ON\")"},
      {"SET DELETED ON", "SET(11, \"ON\")"},
      {"SET SOFTSEEK &cOn", "SET(9, cOn)"},
      {"SET DEVICE TO PRINTER", "SET(20, \"PRINTER\")"},
      {"WAIT", "__WAIT()"},
      {"WAIT \"Pulse una tecla\" TO k", "k := __WAIT(\"Pulse una tecla\")"},
      {"ACCEPT \"Nombre: \" TO c", "c := __ACCEPT(\"Nombre: \")"},
      {"QUIT", "__QUIT()"},
      // not commands: assignments and calls to names that are also words
      {"skip := 1", "skip := 1"},
      {"go := 2", "go := 2"},
      {"x := select()", "x := select()"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.source, true), c.expected) << c.source;
}

TEST(Preprocessor, Includes) {
  const std::string dir = test::make_temp_dir("pp_include");
  // The two directories separate the two ways of finding an include: inc is reached relative to
  // the including file, extra only through include_dirs.
  std::filesystem::create_directories(dir + "/inc");
  std::filesystem::create_directories(dir + "/extra");
  test::write_file(dir + "/main.prg", "#include \"inc/a.xbh\"\nSHOW FROM_A\n#include \"found.xbh\"\nx := FOUND\n");
  test::write_file(dir + "/inc/a.xbh", "#define FROM_A 1\n#include \"b.xbh\"\n");  // b.xbh beside a.xbh
  test::write_file(dir + "/inc/b.xbh", "#command SHOW <x> => QOUT(<x>)\n");
  test::write_file(dir + "/extra/FOUND.XBH", "#define FOUND 2\n");  // any case of the name
  // Includes itself without a condition, so nothing but the nesting limit can end it.
  test::write_file(dir + "/self.prg", "#include \"self.prg\"\n");
  PpOptions opt;
  // Set by hand, as this test doesn't go through run.
  opt.std_rules = false;
  opt.include_dirs = {dir + "/extra"};
  std::vector<PpLine> out;
  std::vector<PpDiagnostic> errors;
  EXPECT_TRUE(preprocess_file(dir + "/main.prg", opt, out, errors)) << errors_of(errors);
  // The numbers are those of main.prg: included lines don't shift them.
  EXPECT_EQ(lines_of(out), "2: QOUT(1)\n4: x := 2\n");
  // Fatal, because the next check indexes out[0].
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].file, dir + "/main.prg");

  out.clear();
  EXPECT_FALSE(preprocess_file(dir + "/self.prg", opt, out, errors));
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().message, "#include nested too deeply");
  EXPECT_EQ(errors.back().file, dir + "/self.prg");

  // The next comparison takes the whole list, so the nesting diagnostic must be gone first.
  errors.clear();
  EXPECT_FALSE(preprocess_file(dir + "/none.prg", opt, out, errors));
  EXPECT_EQ(errors_of(errors), dir + "/none.prg:0:0: cannot open file\n");
}

TEST(Preprocessor, Diagnostics) {
  // Lines and columns count from 1, and the column points at the offending token: the indented
  // #else is at 2:3, and <b> in "#command X <a> => Y(<b>)" is at column 21. Where a name is
  // missing, the column is just past the directive, 7 for the six characters of "#ifdef". An
  // unclosed condition or comment is reported where it opens, not at the end of the source. The
  // last two rows would never finish without a limit on substitutions.
  const Case cases[] = {
      {"#bogus 1\n", "t.prg:1:1: unknown directive #bogus\n"},
      {"x\n  #else\n", "t.prg:2:3: #else without #ifdef\n"},
      {"#endif\n", "t.prg:1:1: #endif without #ifdef\n"},
      {"#ifdef A\n#else\n#else\n#endif\n", "t.prg:3:1: #else after #else\n"},
      {"\n#ifndef A\nx\n", "t.prg:2:1: #ifdef without #endif\n"},
      {"#ifdef\n#endif\n", "t.prg:1:7: #ifdef needs a name\n"},
      {"#define\n", "t.prg:1:8: #define needs a name\n"},
      {"#include \"nowhere.xbh\"\n", "t.prg:1:10: cannot open include file 'nowhere.xbh'\n"},
      {"#include nowhere\n", "t.prg:1:10: #include needs a file name in quotes\n"},
      {"#error Falta la tabla\n", "t.prg:1:1: Falta la tabla\n"},
      {"#command X <a> <b>\n", "t.prg:1:10: missing '=>' in the rule\n"},
      {"#command X <a> => Y(<b>)\n", "t.prg:1:21: result marker <B> is not in the match pattern\n"},
      {"#command X [<a> => Y()\n", "t.prg:1:12: '[' without ']'\n"},
      {"#command X <a>] => Y()\n", "t.prg:1:15: ']' without '['\n"},
      {"#command <a> => Y()\n", "t.prg:1:10: a rule must begin with a word or symbol\n"},
      {"x := 1 /* never\nclosed\n", "t.prg:1:8: unterminated /* comment\n"},
      {"#define F(a) a\nx := F(1, 2)\n", "t.prg:2:6: wrong number of arguments for F\n"},
      {"#define N 1\n#define F(a) a\nx := N + F(1, 2)\n", "t.prg:3:10: wrong number of arguments for F\n"},
      {"#define LOOP LOOP + 1\nx := LOOP\n", "t.prg:2:1: too many substitutions: a #define or rule may produce itself\n"},
      {"#command AGAIN => AGAIN\nAGAIN\n", "t.prg:2:1: too many substitutions: a command rule may produce itself\n"},
  };
  // The output lines aren't compared, so what is emitted after an error is left open here.
  for (const Case& c : cases) {
    Outcome o = run(c.source);
    EXPECT_EQ(o.errors, c.expected) << c.source;
    // Any diagnostic must also make the call return false, so a caller can rely on the result
    // alone.
    EXPECT_FALSE(o.ok) << c.source;
  }
}

}  // namespace
}  // namespace xbr
