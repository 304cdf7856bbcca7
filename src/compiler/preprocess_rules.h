// #command and #translate rules: reading a rule's definition and applying
// it to the tokens of a statement.
//
// A match pattern is a sequence of literal tokens, match markers and
// optional clauses in brackets:
//   <x>        an expression            <x,...>    expressions separated by commas
//   <x:A,B>    one of the words A, B    <*x*>      the rest of the statement
//   <(x)>      a parenthesised expression, or a name such as a file name
//   <!x!>      a single token           [ ... ]    optional; a run of optional
//                                                   clauses matches in any order,
//                                                   each as often as it appears
// A result pattern is text with result markers and optional clauses:
//   <x> the text matched    #<x> the whole match quoted ("" when absent)
//   <"x"> each item quoted  <(x)> each item quoted unless it is in parentheses,
//   a string, a number or a macro (&v gives v)    <{x}> each item as {|| x }
//   <.x.> .T. when matched, else .F.
//   [ ... ] emitted once per value of the markers inside, or not at all.
// A backslash takes the next character literally in either pattern.
//
// Literal words compare without regard to case; in #command and #translate
// (not the #x forms) a word of four or more letters also matches as the
// beginning of the rule's word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/preprocess_lexer.h"

namespace xbr::pp {

enum class MatchKind { REGULAR, LIST, RESTRICTED, WILD, EXTENDED, MINIMAL };
enum class ResultKind { REGULAR, DUMB, NORMAL, SMART, BLOCK, LOGIFY };

struct MatchElem {
  enum Type { LITERAL, MARKER, OPTIONAL } type = LITERAL;
  Token literal;
  MatchKind kind = MatchKind::REGULAR;
  std::string name;                        // upper case
  std::vector<std::vector<Token>> words;   // RESTRICTED alternatives
  std::vector<MatchElem> children;         // OPTIONAL
};

struct ResultElem {
  enum Type { TEXT, MARKER, OPTIONAL } type = TEXT;
  std::string text;
  ResultKind kind = ResultKind::REGULAR;
  std::string name;                        // upper case
  std::vector<ResultElem> children;        // OPTIONAL
};

struct Rule {
  bool command = false;  // #command: the whole statement; #translate: anywhere
  bool exact = false;    // #xcommand/#xtranslate: no abbreviated words
  std::vector<MatchElem> match;
  std::vector<ResultElem> result;
};

// Reads the definition after the directive name ("match => result").
// On failure gives a message and the offset in `text` where it was found.
bool parse_rule(std::string_view text, bool command, bool exact, Rule& rule, std::string& error,
                std::size_t& error_at);

// Tries the rule on toks[pos, end).  A command must match the whole range.
// On success gives the end of the match and the result text.
bool apply_rule(const Rule& rule, const std::vector<Token>& toks, std::size_t pos, std::size_t end,
                std::size_t& matched_end, std::string& result);

// Whether toks[pos] can begin the rule (its first literal word), a cheap
// test before apply_rule.
bool may_begin(const Rule& rule, const Token& first);

// Quotes text as a string literal, choosing " or ' or [] so that it fits.
std::string quote(std::string_view text);

}  // namespace xbr::pp
