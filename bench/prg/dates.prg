// Date arithmetic and YEAR, MONTH, DAY, DOW (bench/dates.xasm).
PROCEDURE Main()
   LOCAL d0 := CToD("01/01/2000"), s := 0, i, d
   FOR i := 1 TO 5000000
      d := d0 + i % 40000
      s := s + Year(d) + Month(d) + Day(d) + Dow(d) + (d - d0)
   NEXT
   ? s
   RETURN
