// Operators with xBase precedence, ++ and -- on both sides, compound
// assignments, comparisons, short-circuit .AND. and .OR., and number
// literals keeping their width and decimals.
PROCEDURE Main()
   LOCAL a := 2, b := 3, c, x := NIL, s := "abc", n
   Show(1 + 2 * 3, (1 + 2) * 3, 8 - 2 - 1, 2 ^ 3 ^ 2, 2 ** 3, 17 % 5, -7 % 3)
   Show(7 / 2, 1.5 * 2.25, -a, - -a, +b)
   Show(a < b, a <= b, a > b, a >= b)
   Show(a = b, a == b, a != b, a <> b, a # b)
   Show("b" $ s, "z" $ s, "abc" = "ab", "ab" = "abc", "abc" == "ab")
   Show(.T. .AND. .F., .T. .OR. .F., .NOT. .T., !.F., !a == 2 .AND. b == 3)
   c := a++
   Show("a++", c, a)
   c := ++a
   Show("++a", c, a)
   c := a--
   Show("a--", c, a)
   c := --a
   Show("--a", c, a)
   a += 5
   Show("+=", a)
   a -= 1
   Show("-=", a)
   a *= 3
   Show("*=", a)
   a /= 4
   Show("/=", a)
   a %= 4
   Show("%=", a)
   a := 2
   a ^= 10
   Show("^=", a)
   a := b := 7
   Show("chained", a, b)
   a = 9
   Show("= as statement", a)
   IF x != NIL .AND. x > 0
      Show("wrong")
   ELSE
      Show("NIL skipped by .AND.")
   ENDIF
   IF x == NIL .OR. x > 0
      Show("NIL taken by .OR.")
   ENDIF
   n := 0
   IF Side(@n, .F.) .AND. Side(@n, .T.)
   ENDIF
   IF Side(@n, .T.) .OR. Side(@n, .T.)
   ENDIF
   Show("calls made", n)
   Show("[" + Str(1.5) + "]", "[" + Str(0.25) + "]", "[" + Str(100000) + "]", "[" + Str(12) + "]")
   Show("[" + Str(-1.50) + "]", "[" + Str(1.5 + 1) + "]", "[" + Str(1.50 * 2) + "]", "[" + Str(7 / 2) + "]")
   Show("dates", CToD("01/01/2020") + 31, CToD("03/01/2020") - CToD("02/01/2020"))
   c := {{1, 2}, {3, 4}}
   c[1, 2] := 9
   c[2][1] += 10
   Show("elements", c[1][2], c[2, 1], c[2][2], Len(c[1]))
   Show("strings", "[" + ("ab  " - "cd") + "]", "ab" + "cd")
   RETURN

FUNCTION Side(n, lResult)
   n++
   RETURN lResult
