// fib(36) by two recursive calls per level (bench/fib.xasm).
PROCEDURE Main()
   ? Fib(36)
   RETURN

FUNCTION Fib(n)
   IF n < 2
      RETURN n
   ENDIF
   RETURN Fib(n - 1) + Fib(n - 2)
