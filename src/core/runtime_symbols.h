// DynSymbols the run-time remembers at start-up instead of looking them up.
#pragma once

namespace xbr {

struct DynSymbol;

struct RuntimeSymbols {
  DynSymbol* dovizoz;  // PUBLIC gives this name the value true
  DynSymbol* eval;     // the message of codeblock evaluation
};
extern RuntimeSymbols runtime_symbols;

}  // namespace xbr
