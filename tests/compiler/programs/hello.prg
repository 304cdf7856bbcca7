// The smallest program: one procedure, a local and an expression.
PROCEDURE Main()
   LOCAL cWho := "mundo"
   ? "Hola,", cWho + "!"
   RETURN
