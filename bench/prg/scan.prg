// A table of 1,500,000 records filled, scanned seven times with a filter
// and a REPLACE, then summed (bench/scan.xasm).
FIELD ID, GRP, AMOUNT

PROCEDURE Main()
   LOCAL i, p, s := 0
   DbCreate("scan.dbf", {{"ID", "N", 8, 0}, {"GRP", "N", 2, 0}, {"AMOUNT", "N", 12, 2}})
   DbUseArea(.T., "DBF", "scan.dbf", "T", .F., .F.)
   FOR i := 1 TO 1500000
      DbAppend()
      ID := i
      GRP := i % 7
      AMOUNT := i % 100
   NEXT
   FOR p := 0 TO 6
      DbGoTop()
      DO WHILE !Eof()
         IF GRP = p
            AMOUNT := AMOUNT + ID
         ENDIF
         DbSkip(1)
      ENDDO
   NEXT
   DbGoTop()
   DO WHILE !Eof()
      s := s + AMOUNT
      DbSkip(1)
   ENDDO
   DbCloseArea()
   ? s
   RETURN
