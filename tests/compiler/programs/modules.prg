// Two source files, two modules: each has its own file-wide statics
// (initialised by its own STATICS$ before the main procedure runs) and
// STATIC functions of the same name that do not collide.
STATIC s_cWho := "main module"

PROCEDURE Main()
   Show("here:", Who(), s_cWho)
   Show("there:", LibWho(), LibCount(), LibCount())
   RETURN

STATIC FUNCTION Who()
   RETURN "main's Who"
