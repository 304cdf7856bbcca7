// IF/ELSEIF/ELSE, DO WHILE with EXIT and LOOP, FOR with every kind of STEP,
// DO CASE with OTHERWISE, and nesting.
PROCEDURE Main()
   LOCAL i, j, n, cOut, nStep
   FOR i := 1 TO 4
      IF i == 1
         Show(i, "one")
      ELSEIF i == 2
         Show(i, "two")
      ELSEIF i == 3
         Show(i, "three")
      ELSE
         Show(i, "many")
      ENDIF
   NEXT i
   cOut := ""
   FOR i := 10 TO 1 STEP -3
      cOut += Str(i, 3)
   NEXT
   Show("down:", cOut)
   cOut := ""
   FOR i := 1 TO 2 STEP 0.5
      cOut += Str(i, 4, 1)
   NEXT
   Show("halves:", cOut)
   FOR nStep := -2 TO 2 STEP 4
      cOut := ""
      FOR i := 0 TO 4 * nStep STEP nStep
         cOut += Str(i, 3)
      NEXT
      Show("step", nStep, ":", cOut)
   NEXT
   cOut := ""
   FOR i := 5 TO 1
      cOut += "never"
   NEXT
   Show("empty loop:", Len(cOut), "i ends at", i)
   n := 0
   cOut := ""
   DO WHILE .T.
      n++
      IF n > 7
         EXIT
      ENDIF
      IF n % 2 == 0
         LOOP
      ENDIF
      cOut += Str(n, 2)
   ENDDO
   Show("odd:", cOut, "after while", n)
   WHILE n > 5
      n--
   END
   Show("short WHILE", n)
   cOut := ""
   FOR i := 1 TO 3
      FOR j := 1 TO 3
         IF j == 2
            LOOP
         ENDIF
         IF i == 3
            EXIT
         ENDIF
         cOut += Str(i * 10 + j, 3)
      NEXT
   NEXT
   Show("nested:", cOut)
   FOR i := 1 TO 4
      DO CASE
      CASE i == 1
         Show("case one")
      CASE i < 4
         Show("case", i)
      OTHERWISE
         Show("otherwise", i)
      ENDCASE
   NEXT
   DO CASE
   CASE .F.
      Show("no")
   ENDCASE
   Show("done")
   RETURN
