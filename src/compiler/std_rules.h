// The standard rules bundled with xbr: the everyday commands written as
// #command and #translate rules, read before every source unless the
// options turn them off.  docs/language.md lists them.
#pragma once

namespace xbr {

// The name diagnostics give for the bundled rules.
inline constexpr const char* kStdRulesName = "std.xbh";

const char* std_rules_text();

}  // namespace xbr
