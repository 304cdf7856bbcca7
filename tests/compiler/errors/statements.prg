// Every statement error the compiler reports, one per line; the compiler
// goes on after each, so one run lists them all.
PROCEDURE Main(a, a)
   LOCAL nLocal, nLocal
   STATIC s_n := nLocal
   LOCAL
   x := (1 2)
   LOCAL x := 1 +
   x := (3
   y := 1.2.3
   z := "open
   x := 1 ~ 2
   1 := 2
   ENDIF
   ELSE
   ELSEIF x
   NEXT
   ENDDO
   ENDCASE
   ENDSEQUENCE
   END
   RECOVER
   CASE x
   OTHERWISE
   EXIT
   LOOP
   IF x
   ELSE
   ELSE
   ELSEIF x
   ENDIF
   DO CASE
   x := 1
   CASE x
   OTHERWISE
   OTHERWISE
   CASE x
   ENDCASE
   BEGIN SEQUENCE
   RECOVER
   RECOVER
   END
   FOR 1 TO 3
   NEXT
   DO Proc WITH x )
   x := {|p| {|q| p + q}}
   FIELD fName
   Foo(@fName)
   x := {|| o:m() := 1}
   x := a[1]->NAME
   PARAMETERS p1
   RETURN

PROCEDURE Other()
   PARAMETERS p1
   PARAMETERS p2
   IF .T.
   DO WHILE .T.
   FOR x := 1 TO 2
   BEGIN SEQUENCE
   DO CASE

FUNCTION Main()
   RETURN NIL
