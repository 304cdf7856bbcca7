// 120,000 appends of "abc" to one string, then its length (bench/concat.xasm).
PROCEDURE Main()
   LOCAL s := "", i
   FOR i := 1 TO 120000
      s := s + "abc"
   NEXT
   ? Len(s)
   RETURN
