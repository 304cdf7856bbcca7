// A PRIVATE assigned in a loop and read by a called function (bench/private.xasm).
MEMVAR p

PROCEDURE Main()
   ? Count()
   RETURN

FUNCTION Count()
   LOCAL s := 0, i
   PRIVATE p := 0
   FOR i := 1 TO 16000000
      p := p + 1
      s := s + ReadP()
   NEXT
   RETURN s

FUNCTION ReadP()
   RETURN p * 2
