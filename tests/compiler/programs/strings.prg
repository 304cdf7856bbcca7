// String literals: the three delimiters, quotes inside each other, an
// empty string, and a literal longer than 255 bytes.
PROCEDURE Main()
   LOCAL cLong := "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789XYZ"
   Show('single "quoted"', "double 'quoted'", [brackets "and" 'quotes'])
   Show("empty:", Len(""), "[" + "" + "]")
   Show("long literal", Len(cLong), Right(cLong, 3), SubStr(cLong, 251, 10))
   Show("windows-1252 bytes kept:", Len("año"), Asc(SubStr("ñ", 1, 1)))
   RETURN
