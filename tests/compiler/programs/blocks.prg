// Codeblocks: parameters, the defining function's locals while it runs and
// after it has returned (detached, shared by its blocks), nested blocks,
// statics and memvars inside blocks, and blocks handed to built-ins.
STATIC s_nBase := 1000

PROCEDURE Main()
   LOCAL n := 5, b, aPair, aList := {3, 1, 2}, nSum := 0
   PRIVATE pValue := 7
   b := {|x| x + n}
   Show("reads the local", Eval(b, 1))
   n := 10
   Show("sees the new value", Eval(b, 1))
   Eval({|| n := 20})
   Show("assigns the local", n)
   aPair := Counter()
   Show("after return", Eval(aPair[1]), Eval(aPair[1]), Eval(aPair[2]))
   Show("nested", Eval(Eval({|x| {|y| y * n}}, 3), 2), Eval(Eval({|| {|y| y + n}}), 2))
   Show("static and memvar", Eval({|| s_nBase + pValue}))
   Show("more or fewer arguments", Eval({|a, b| a}, 1, 2, 3), Eval({|a, b| b}, 1))
   AEval(aList, {|v| nSum += v})
   Show("AEVAL", nSum)
   ASort(aList, , , {|a, b| a > b})
   Show("ASORT", aList[1], aList[2], aList[3])
   Show("list body", Eval({|a| a++, a++, a * 10}, 1))
   Show("a block's value type", ValType(b))
   RETURN

// Two blocks sharing the locals of their function after it has returned.
FUNCTION Counter()
   LOCAL nCount := 0
   RETURN {{|| ++nCount}, {|| nCount * 100}}
