// Macros: &name, &name.suffix, &(expression), assignment through a macro,
// &name() calls, & inside string literals, and TYPE().
MEMVAR cVar, cPre, cNum1, nValue, cExpr, cFunc, cProc

PROCEDURE Main()
   LOCAL cLocal := "nValue * 2"
   PRIVATE cVar := "nValue", cPre := "cNum", cNum1 := "first", nValue := 21, cExpr := "1 + 2", cFunc := "Twice", cProc := "Append"
   Show("&name", &cVar)
   Show("&(expr)", &(cExpr), &("nValue" + "+1"))
   Show("a local holds the text", &cLocal)
   Show("&name.suffix", &cPre.1)
   &cVar := 5
   Show("assigned through the macro", nValue)
   &cVar++
   Show("incremented", nValue)
   Show("&name() calls", &cFunc("abc"))
   DO &cProc WITH cVar
   Show("DO &" + "name WITH", cVar)
   Show("in a string:", "value of &cVar.")
   Show("TYPE", Type("nValue"), Type("cVar"), Type("undefined_name"), Type("1 +"))
   Declare()
   Show("a PUBLIC named by a macro outlives its procedure:", Type("cNum2"), cNum2)
   RETURN

// Memvars declared under names held in variables.
PROCEDURE Declare()
   LOCAL cHolder := "cMade"
   PRIVATE &cHolder := "private by macro"
   PUBLIC &cPre.2
   Show(cMade, Type("cNum2"), cNum2)
   cNum2 := "set"
   RETURN

FUNCTION Twice(c)
   RETURN c + c

PROCEDURE Append(c)
   c += "!"
   RETURN
