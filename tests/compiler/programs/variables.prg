// Where names live: file-wide and function STATICs with their initial
// values, PRIVATE and PUBLIC memvars seen by callees and released on
// return, MEMVAR and PARAMETERS, and undeclared names found at run time.
STATIC s_nCalls := 100, s_aList := {"a", "b"}
MEMVAR gShared

PROCEDURE Main()
   LOCAL i
   PUBLIC gShared := "public"
   PRIVATE cPriv := "main's"
   FOR i := 1 TO 3
      Tick()
   NEXT
   Show("file static", s_nCalls, "function static", Tick())
   Show("static array", Len(s_aList), s_aList[2])
   Inner()
   Show("after Inner", cPriv, gShared)
   Params("p1", 2)
   Show("private made by assignment is gone:", Type("cMade"))
   MakeOne()
   Show("still gone:", Type("cMade"))
   RETURN

FUNCTION Tick()
   STATIC nTicks := 0
   s_nCalls++
   nTicks++
   RETURN nTicks

PROCEDURE Inner()
   PRIVATE cPriv := "inner's"
   Show("callee sees", cPriv, gShared)
   Deeper()
   gShared := "changed"
   RETURN

PROCEDURE Deeper()
   Show("undeclared name resolves at run time:", cPriv)
   RETURN

PROCEDURE Params()
   PARAMETERS x, y
   Show("PARAMETERS", x, y, PCount())
   RETURN

PROCEDURE MakeOne()
   cMade := 5
   Show("made", cMade, Type("cMade"))
   RETURN
