// The main procedure is the first public one: INIT procedures and STATIC
// functions written before it are not run as the program.
INIT PROCEDURE Early()
   Show("init")
   RETURN

STATIC FUNCTION Helper()
   RETURN "helper"

PROCEDURE Real()
   Show("main is REAL, calls", Helper())
   RETURN

PROCEDURE Other()
   Show("never")
   RETURN
