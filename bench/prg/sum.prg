// Integer sum of 1 .. 80,000,000 over locals (bench/sum.xasm).
PROCEDURE Main()
   LOCAL s := 0, i
   FOR i := 1 TO 80000000
      s := s + i
   NEXT
   ? s
   RETURN
