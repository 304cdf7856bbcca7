// Message sends to an error object (bench/send.xasm).
PROCEDURE Main()
   LOCAL e, bOld, s := 0, i
   bOld := ErrorBlock({|x| e := x, 0})
   1 / 0
   ErrorBlock(bOld)
   FOR i := 1 TO 12000000
      e:cargo := i
      s := s + e:cargo
   NEXT
   ? s
   RETURN
