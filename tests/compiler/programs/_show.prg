// Linked behind every program of the corpus: SHOW(...) puts the text of
// up to eight values on one line (one message box).
FUNCTION Show(p1, p2, p3, p4, p5, p6, p7, p8)
   LOCAL aArgs := {p1, p2, p3, p4, p5, p6, p7, p8}, cLine := "", i
   FOR i := 1 TO PCount()
      IF i > 1
         cLine += " "
      ENDIF
      cLine += AsText(aArgs[i])
   NEXT
   QOut(cLine)
   RETURN NIL

STATIC FUNCTION AsText(v)
   DO CASE
   CASE ValType(v) == "N"
      RETURN LTrim(Str(v))
   CASE ValType(v) == "L"
      RETURN IIF(v, ".T.", ".F.")
   CASE ValType(v) == "D"
      RETURN DToC(v)
   CASE ValType(v) == "C"
      RETURN v
   CASE ValType(v) == "A"
      RETURN "{" + LTrim(Str(Len(v))) + " elements}"
   CASE ValType(v) == "B"
      RETURN "{||}"
   ENDCASE
   RETURN "NIL"
