// Tables through aliases: alias->field, FIELD->, M->, (expression)->field,
// alias->(expression), FIELD declarations with and without IN, assignment
// to fields, and a memvar and a field of the same name.
FIELD NAME, QTY
FIELD QTY AS NUMERIC IN STOCK

PROCEDURE Main()
   LOCAL cAlias := "STOCK", nTotal := 0
   PRIVATE NAME := "the memvar"
   DbCreate("stock.dbf", {{"NAME", "C", 10, 0}, {"QTY", "N", 5, 0}})
   USE stock NEW
   DbAppend()
   STOCK->NAME := "bolt"
   STOCK->QTY := 12
   DbAppend()
   FIELD->NAME := "nut"
   QTY := 30
   GO TOP
   Show("alias->field", STOCK->NAME, STOCK->QTY)
   Show("FIELD-> and M->", FIELD->NAME, M->NAME)
   Show("a PRIVATE declaration makes NAME a memvar here:", NAME)
   Fields()
   Show("(expr)->field", (cAlias)->NAME, "macro alias", &cAlias->QTY)
   &cAlias->QTY := 13
   (cAlias)->NAME := "screw"
   Show("assigned through both", STOCK->QTY, STOCK->NAME)
   Show("alias->(expr)", STOCK->(RecNo()), STOCK->(Trim(FIELD->NAME) + "!"))
   DO WHILE !Eof()
      nTotal += QTY
      SKIP
   ENDDO
   Show("total", nTotal, "records", LastRec())
   GO TOP
   REPLACE QTY WITH 99
   Show("replaced", QTY)
   USE
   RETURN

PROCEDURE Fields()
   Show("declared fields", NAME, QTY, "and the memvar", M->NAME)
   RETURN
