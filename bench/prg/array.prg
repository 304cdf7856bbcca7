// A 12,000,000-element array built by appending, then summed (bench/array.xasm).
PROCEDURE Main()
   LOCAL a := {}, i, s := 0
   FOR i := 1 TO 12000000
      AAdd(a, i)
   NEXT
   FOR i := 1 TO 12000000
      s := s + a[i]
   NEXT
   ? s
   RETURN
