// Codeblock evaluation, plain and over a detached local (bench/block.xasm).
PROCEDURE Main()
   LOCAL bTwice := {|x| x * 2 + 1}, bAcc := MakeAcc(), s := 0, t := 0, i
   FOR i := 1 TO 14000000
      s := s + Eval(bTwice, i)
      t := Eval(bAcc, i)
   NEXT
   ? s + t
   RETURN

FUNCTION MakeAcc()
   LOCAL k := 0
   RETURN {|x| k := k + x}
