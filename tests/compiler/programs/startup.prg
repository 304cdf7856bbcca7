// Statements before the first procedure form the main procedure (named
// after the file); its arguments come from the command line.  INIT
// procedures run before it, EXIT procedures after QUIT, and the error
// level becomes the exit code.
PARAMETERS cFirst, cSecond
Show("main with", PCount(), "arguments:", cFirst, cSecond)
ErrorLevel(7)
Later()
QUIT
Show("never")

INIT PROCEDURE Setup()
   Show("init runs first")
   RETURN

EXIT PROCEDURE Goodbye()
   Show("exit procedure, error level", ErrorLevel())
   RETURN

PROCEDURE Later()
   Show("a procedure after the main one")
   RETURN
