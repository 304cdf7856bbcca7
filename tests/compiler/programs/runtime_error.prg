// A run-time error shows the default error box with the chain of callers
// and their lines, and ends with error level 1.
PROCEDURE Main()
   LOCAL a := {1, 2}
   Show("before")
   Level1(a)
   Show("never")
   RETURN

PROCEDURE Level1(a)
   Show("in Level1")
   Level2(a)
   RETURN

PROCEDURE Level2(a)
   Show(a[3])
   RETURN
