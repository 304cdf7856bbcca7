// Reading the definition of a #command or #translate rule into its match
// and result patterns (preprocess_rules.h describes the markers).
#include <set>

#include "compiler/preprocess_rules.h"

namespace xbr::pp {

namespace {

// Turns the text of one rule into two trees, a match pattern and a result pattern. parse_rule
// splits the text at the arrow, runs one Reader over the left part, gathers the marker names found
// there, and runs a second Reader over the right part, which refuses names not among them. A
// Reader is a cursor over its part: the marker methods put i back and return false when the text
// is not a marker, while fail records a real error. Optional clauses are read by recursion, one
// call for each '['.
struct Reader {
  std::string_view s;
  std::size_t i = 0;
  std::string error;
  std::size_t error_at = 0;

  bool fail(const std::string& message, std::size_t at) {
    // The first error wins, so a message set deep in a nested clause is the one that reaches the
    // caller.
    if (error.empty()) {
      error = message;
      error_at = at;
    }
    return false;
  }
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  // A marker name at i; empty when there is none.
  std::string name() {
    std::size_t start = i;
    if (i < s.size() && is_ident_start(s[i]))
      while (i < s.size() && is_ident_char(s[i])) ++i;
    // Upper case makes <cFile> in the pattern and <cfile> in the result the same marker. When no
    // name starts at i, the result is empty and i has not moved.
    return upper(s.substr(start, i - start));
  }
  // Expects `c` then '>' (blanks allowed before '>').
  bool closes(char c) {
    // A zero `c` asks for the '>' alone. On failure i may already be past `c`, so a caller that
    // gives up must restore it.
    if (c) {
      if (i >= s.size() || s[i] != c) return false;
      ++i;
    }
    blanks();
    if (i >= s.size() || s[i] != '>') return false;
    ++i;
    return true;
  }

  // A match marker starting at the '<' at i; false (and i unchanged) when
  // the '<' is not one.
  bool match_marker(MatchElem& m) {
    const std::size_t at = i;
    ++i;
    blanks();
    m.type = MatchElem::MARKER;
    char open = i < s.size() ? s[i] : 0;
    if (open == '*' || open == '(' || open == '!') {
      ++i;
      blanks();
      m.name = name();
      blanks();
      // <*x*> and <!x!> close with the character that opened them; only '(' has a different
      // partner.
      const char close = open == '(' ? ')' : open;
      m.kind = open == '*' ? MatchKind::WILD : open == '(' ? MatchKind::EXTENDED : MatchKind::MINIMAL;
      if (!m.name.empty() && closes(close)) return true;
      i = at;
      return false;
    }
    m.name = name();
    // A '<' with no name after it, as in "<=" or "<>", belongs to an operator and is left for
    // match_pattern to read as a literal.
    if (m.name.empty()) {
      i = at;
      return false;
    }
    blanks();
    if (closes(0)) {
      m.kind = MatchKind::REGULAR;
      return true;
    }
    if (i < s.size() && s[i] == ',') {
      ++i;
      blanks();
      if (s.substr(i, 3) == "...") {
        i += 3;
        if (closes(0)) {
          m.kind = MatchKind::LIST;
          return true;
        }
      }
      i = at;
      return false;
    }
    if (i < s.size() && s[i] == ':') {
      ++i;
      // The first '>' ends the list, so a restricted word cannot contain that character.
      std::size_t end = s.find('>', i);
      if (end == std::string_view::npos) {
        i = at;
        return false;
      }
      m.kind = MatchKind::RESTRICTED;
      std::string_view list = s.substr(i, end - i);
      std::size_t from = 0;
      // For "ON,OFF" the words start at 0 and 3, then `from` becomes 7, past the size of 6, and
      // the loop ends. With "ON," `from` becomes 3, equal to the size, so one more turn finds the
      // empty word and reports it.
      while (from <= list.size()) {
        std::size_t comma = list.find(',', from);
        if (comma == std::string_view::npos) comma = list.size();
        std::vector<Token> word = tokenize(list.substr(from, comma - from), 0);
        if (word.empty()) return fail("empty word in restricted marker <" + m.name + ">", at);
        m.words.push_back(std::move(word));
        from = comma + 1;
      }
      i = end + 1;
      return true;
    }
    i = at;
    return false;
  }

  bool match_pattern(std::vector<MatchElem>& out, int depth, std::size_t open_at) {
    while (i < s.size()) {
      const char c = s[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (c == '\\' && i + 1 < s.size()) {
        MatchElem m;
        // The escaped character becomes a literal operator of its own, so "\[" and "\<" stand for
        // the characters themselves instead of opening a clause or marker.
        m.literal.text = std::string(1, s[i + 1]);
        m.literal.kind = TokKind::OP;
        out.push_back(std::move(m));
        i += 2;
      } else if (c == '[') {
        MatchElem m;
        m.type = MatchElem::OPTIONAL;
        const std::size_t at = i++;
        // The nested call returns with i just after the matching ']'; `at` lets it report an
        // unclosed clause at its '['.
        if (!match_pattern(m.children, depth + 1, at)) return false;
        if (m.children.empty()) return fail("empty optional clause", at);
        out.push_back(std::move(m));
      } else if (c == ']') {
        if (depth == 0) return fail("']' without '['", i);
        ++i;
        return true;
      } else {
        MatchElem m;
        if (c == '<' && match_marker(m)) {
          out.push_back(std::move(m));
          continue;
        }
        // A false from match_marker has two meanings: with no error set the '<' is ordinary text
        // and is read below, otherwise the whole definition is given up.
        if (!error.empty()) return false;
        // One ordinary token; a '[' never starts a string here.
        std::size_t stop = i + 1;
        while (stop < s.size() && s[stop] != '[' && s[stop] != ']' && s[stop] != '\\' && s[stop] != '<')
          ++stop;
        // The stretch ends before the next character with a meaning in patterns, and only its
        // first token is used; the rest is cut again on later turns. The search starts at i + 1,
        // so a '<' that is no marker is still taken.
        std::vector<Token> toks = tokenize(s.substr(i, stop - i), 0);
        if (toks.empty()) {
          i = stop;
          continue;
        }
        // match_marker may have set the type to MARKER before it gave up, so it is set back here.
        m.type = MatchElem::LITERAL;
        m.literal = toks.front();
        out.push_back(std::move(m));
        // The column counts from 1 within the stretch, so col - 1 is the number of blanks skipped
        // before the token.
        i += static_cast<std::size_t>(toks.front().col - 1) + toks.front().text.size();
      }
    }
    if (depth > 0) return fail("'[' without ']'", open_at);
    return true;
  }

  // A result marker at i (at '<' or at the '#' of "#<"); false when none.
  bool result_marker(ResultElem& r) {
    const std::size_t at = i;
    r.type = ResultElem::MARKER;
    if (s[i] == '#') {
      // The caller has already checked that '<' follows the '#', so both can be skipped.
      i += 2;
      blanks();
      r.name = name();
      r.kind = ResultKind::DUMB;
      if (!r.name.empty() && closes(0)) return true;
      i = at;
      return false;
    }
    ++i;
    blanks();
    const char open = i < s.size() ? s[i] : 0;
    char close = 0;
    switch (open) {
      case '"': r.kind = ResultKind::NORMAL; close = '"'; break;
      case '(': r.kind = ResultKind::SMART; close = ')'; break;
      case '{': r.kind = ResultKind::BLOCK; close = '}'; break;
      case '.': r.kind = ResultKind::LOGIFY; close = '.'; break;
      default: r.kind = ResultKind::REGULAR; break;
    }
    if (close) {
      ++i;
      blanks();
    }
    r.name = name();
    blanks();
    // A missing name or wrong closer makes the text ordinary: in "a < b" the name B is read, but
    // no '>' follows, so i goes back to the '<'.
    if (!r.name.empty() && closes(close)) return true;
    i = at;
    return false;
  }

  bool result_pattern(std::vector<ResultElem>& out, int depth, std::size_t open_at,
                      const std::set<std::string>& names) {
    std::string text;
    auto flush = [&] {
      if (!text.empty()) {
        ResultElem r;
        r.text = std::move(text);
        out.push_back(std::move(r));
        // A moved-from string has no guaranteed content, so it is cleared before more text is
        // gathered.
        text.clear();
      }
    };
    while (i < s.size()) {
      const char c = s[i];
      if (c == '\\' && i + 1 < s.size()) {
        text += s[i + 1];
        i += 2;
      } else if (c == '"' || c == '\'') {
        // A quoted string is copied whole with its quotes, so "<x>" or '[' inside one is not read
        // as a marker or clause. An unclosed string runs to the end of the result.
        std::size_t end = s.find(c, i + 1);
        end = end == std::string_view::npos ? s.size() : end + 1;
        text += s.substr(i, end - i);
        i = end;
      } else if (c == '[') {
        // The text gathered so far must go out first, or it would land after the clause in the
        // result.
        flush();
        ResultElem r;
        r.type = ResultElem::OPTIONAL;
        const std::size_t at = i++;
        if (!result_pattern(r.children, depth + 1, at, names)) return false;
        out.push_back(std::move(r));
      } else if (c == ']') {
        if (depth == 0) return fail("']' without '[' in the result", i);
        flush();
        ++i;
        return true;
      } else if ((c == '<' || (c == '#' && i + 1 < s.size() && s[i + 1] == '<'))) {
        const std::size_t at = i;
        ResultElem r;
        if (result_marker(r)) {
          if (!names.count(r.name)) return fail("result marker <" + r.name + "> is not in the match pattern", at);
          flush();
          out.push_back(std::move(r));
        } else {
          // Only one character is given up, and the next turn tries again from there: "#<(x)>" is
          // no '#' marker, so '#' becomes text and <(x)> is then read as a smart marker.
          text += c;
          ++i;
        }
      } else {
        text += c;
        ++i;
      }
    }
    if (depth > 0) return fail("'[' without ']' in the result", open_at);
    flush();
    return true;
  }
};

void collect_names(const std::vector<MatchElem>& elems, std::set<std::string>& names) {
  for (const MatchElem& m : elems) {
    if (m.type == MatchElem::MARKER) names.insert(m.name);
    // Markers inside optional clauses count as well, at any depth, since the result may use them.
    if (m.type == MatchElem::OPTIONAL) collect_names(m.children, names);
  }
}

// The offset of the "=>" that separates the patterns, outside strings.
std::size_t find_arrow(std::string_view s) {
  char quote = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\\') {
      // Skipping the escaped character keeps "\=>" from being taken as the arrow and an escaped
      // quote from opening a string.
      ++i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '=' && s[i + 1] == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool parse_rule(std::string_view text, bool command, bool exact, Rule& rule, std::string& error,
                std::size_t& error_at) {
  rule = Rule{};
  rule.command = command;
  rule.exact = exact;
  const std::size_t arrow = find_arrow(text);
  if (arrow == std::string_view::npos) {
    error = "missing '=>' in the rule";
    error_at = 0;
    return false;
  }
  Reader m{text.substr(0, arrow)};
  if (!m.match_pattern(rule.match, 0, 0)) {
    error = m.error;
    error_at = m.error_at;
    return false;
  }
  // may_begin reads the literal of the first element without checking its type, so a rule starting
  // with a marker or an optional clause must not get through.
  if (rule.match.empty() || rule.match.front().type != MatchElem::LITERAL) {
    error = "a rule must begin with a word or symbol";
    error_at = 0;
    return false;
  }
  std::set<std::string> names;
  collect_names(rule.match, names);
  Reader r{text.substr(arrow + 2)};
  r.blanks();
  if (!r.result_pattern(rule.result, 0, 0, names)) {
    error = r.error;
    // The second Reader counts from the start of its own part, so the arrow's offset and its two
    // characters are added to point into the whole text.
    error_at = arrow + 2 + r.error_at;
    return false;
  }
  // Blanks at the end of the result carry nothing.
  if (!rule.result.empty() && rule.result.back().type == ResultElem::TEXT) {
    std::string& t = rule.result.back().text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    // In a result such as "<x> " the last element is a lone blank; once trimmed it is empty and is
    // dropped.
    if (t.empty()) rule.result.pop_back();
  }
  return true;
}

}  // namespace xbr::pp
