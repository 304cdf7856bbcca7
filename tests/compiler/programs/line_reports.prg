// The lines errors report in loops whose step and test need no line of
// their own, after loops, in statements written on several lines and in
// codeblocks; the last error is left to the default error box.
PROCEDURE Main()
   LOCAL i, j, n := 0, b, v := {1, 2, 3}, bDefault
   bDefault := ErrorBlock({|e| Show("error at line", ProcLine(1), ProcName(1), e:operation, ;
                                    "from", ProcLine(2), ProcName(2)), Break(e)})
   BEGIN SEQUENCE
      FOR i := 1 TO 5
         n := n + v[i]
      NEXT
   END
   BEGIN SEQUENCE
      FOR i := 1 TO 3
         n := n + i
         n := n + v[i + 1]
      NEXT
   END
   BEGIN SEQUENCE
      FOR i := 1 TO 2
         FOR j := 3 TO 1 STEP -1
            n := n + v[i * j]
         NEXT
      NEXT
   END
   BEGIN SEQUENCE
      FOR i := 1 TO 3
         n := n + 1
      NEXT
      n := n + "x"
   END
   BEGIN SEQUENCE
      FOR i := 1 TO 3
         IF i == 2
            i := "two"
         ENDIF
      NEXT
   END
   BEGIN SEQUENCE
      b := {|| i := "three"}
      FOR i := 1 TO 3
         Eval(b)
      NEXT
   END
   BEGIN SEQUENCE
      FOR i := 1 TO 3
         Spoil(@i)
      NEXT
   END
   BEGIN SEQUENCE
      FOR i := 5 TO 1
         n := n + "never"
      NEXT
      Show("empty loop", i)
      n := n + ;
           "x"
   END
   BEGIN SEQUENCE
      i := 0
      DO WHILE i < 5 ; i := Step(i) ; ENDDO
   END
   BEGIN SEQUENCE
      b := {|x| x + ;
                "y"}
      Eval(b, 1)
   END
   Show("n", n, "i", i, "first", First(3), First(-1))
   ErrorBlock(bDefault)
   FOR i := 1 TO 2
      n := n + v[i + 2]
   NEXT
   RETURN

PROCEDURE Spoil(x)
   x := "spoilt"
   RETURN

FUNCTION Step(i)
   IF i == 3
      RETURN i + "z"
   ENDIF
   RETURN i + 1

FUNCTION First(n)
   IF n < 0
      RETURN n
   ENDIF
   RETURN ProcLine(1)
