// SUBSTR, UPPER, AT, LEN and concatenation of short strings (bench/strings.xasm).
PROCEDURE Main()
   LOCAL cBase := "abcdefghijklmnopqrstuvwxyz", cUpper := Upper(cBase), n := 0, i, k, t
   FOR i := 1 TO 2500000
      k := i % 20 + 1
      t := Upper(SubStr(cBase, k, 4)) + SubStr(cBase, k + 4, 3)
      n := n + At(Upper(SubStr(t, 5, 1)), cUpper) + Len(t)
   NEXT
   ? n
   RETURN
