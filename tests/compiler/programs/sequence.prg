// BEGIN SEQUENCE: BREAK in the same procedure and in a called one,
// RECOVER USING, a sequence without RECOVER, errors turned into BREAK by
// an error block, and leaving a sequence with EXIT, LOOP and RETURN (no
// recover point stays behind: a later BREAK goes to the outer sequence).
PROCEDURE Main()
   LOCAL x, i, oErr, bOld
   BEGIN SEQUENCE
      Show("protected")
      BREAK "direct"
      Show("never")
   RECOVER USING x
      Show("recovered", x)
   END SEQUENCE
   BEGIN SEQUENCE
      Thrower(42)
   RECOVER USING x
      Show("from a callee", x)
   END
   BEGIN SEQUENCE
      Show("no recover part")
      Break(NIL)
   END
   Show("after it")
   bOld := ErrorBlock({|e| Break(e)})
   BEGIN SEQUENCE
      x := 1 + "a"
   RECOVER USING oErr
      Show("error caught:", oErr:subCode, oErr:description)
   END
   ErrorBlock(bOld)
   BEGIN SEQUENCE
      FOR i := 1 TO 3
         BEGIN SEQUENCE
            IF i == 1
               LOOP
            ENDIF
            EXIT
         END
      NEXT
      Show("left inner sequences at", i)
      Show("returned", Leave())
      BREAK "outer"
   RECOVER USING x
      Show("outer recover got", x)
   END
   Show("done")
   RETURN

PROCEDURE Thrower(v)
   BREAK v
   RETURN

FUNCTION Leave()
   BEGIN SEQUENCE
      RETURN "from inside"
   END
   RETURN "not here"
