// The line an error reports inside loops: a FOR tests its limit and a
// DO WHILE its condition on their own lines, after the body has run.
PROCEDURE Main()
   LOCAL i, lim := 3, x := 0
   ErrorBlock({|e| Show("error at line", ProcLine(1), e:operation), Break(e)})
   BEGIN SEQUENCE
      FOR i := 1 TO lim
         IF i == 2
            lim := "x"
         ENDIF
      NEXT
   END
   BEGIN SEQUENCE
      DO WHILE x < 2
         x := "a"
      ENDDO
   END
   BEGIN SEQUENCE
      FOR i := 1 TO 3 STEP x
      NEXT
   END
   RETURN
