// The second module of modules.prg.
STATIC s_cWho := "library module", s_nCount := 10

FUNCTION LibWho()
   RETURN Who() + " / " + s_cWho

FUNCTION LibCount()
   RETURN ++s_nCount

STATIC FUNCTION Who()
   RETURN "library's Who"
