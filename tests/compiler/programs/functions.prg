// Functions and procedures: formal parameters (fewer or more arguments
// than declared), PCOUNT, RETURN with and without a value, recursion,
// STATIC functions, passing by reference with @ and with DO ... WITH.
PROCEDURE Main()
   LOCAL n := 1, a := {1, 2}, cName := "x"
   Show("fib(15)", Fib(15))
   Show("counts", Count(), Count(1), Count(1, 2, 3))
   Show("missing are NIL", Second(1), Second(1, "two"))
   Show("no value", Nothing())
   Twice(@n)
   Show("by reference", n)
   Twice(n)
   Show("by value", n)
   DO Twice WITH n
   Show("DO WITH takes a variable by reference", n)
   DO Twice WITH n + 0
   Show("an expression goes by value", n)
   DO Rename WITH cName, "y"
   Show("renamed", cName)
   Grow(a)
   Show("arrays are shared", Len(a), a[3])
   Show("static function", Hidden(4))
   RETURN

FUNCTION Fib(k)
   IF k < 2
      RETURN k
   ENDIF
   RETURN Fib(k - 1) + Fib(k - 2)

FUNCTION Count(a, b)
   RETURN PCount()

FUNCTION Second(a, b)
   RETURN b

FUNCTION Nothing()
   RETURN

PROCEDURE Twice(v)
   v := v * 2
   RETURN

PROCEDURE Rename(c, cNew)
   c := cNew

PROCEDURE Grow(a)
   AAdd(a, "three")

STATIC FUNCTION Hidden(x)
   RETURN x * x
