// Applying a #command or #translate rule: matching its pattern against the
// tokens of a statement and writing its result with the matched values.
//
// Matching is greedy and does not go back: an expression marker takes the
// longest run of tokens that reads as one expression (an operand followed
// by operators and operands; calls, subscripts and sends extend it), so it
// ends at the first word that follows a complete operand, such as a
// keyword of the rule.
#include <algorithm>
#include <map>

#include "compiler/preprocess_rules.h"

namespace xbr::pp {

namespace {

// What a marker matched: one entry per time it matched (an optional clause
// may match more than once), each holding the items (several for a list).
struct Binding {
  MatchKind kind = MatchKind::REGULAR;
  std::vector<std::vector<std::string>> times;
};
using Bindings = std::map<std::string, Binding>;

bool is_op(const Token& t, std::string_view text) { return t.kind == TokKind::OP && t.text == text; }

bool is_prefix_op(const Token& t) {
  if (t.kind != TokKind::OP) return false;
  static const char* const ops[] = {"-", "+", "!", ".NOT.", "@", "++", "--", "&", "::"};
  return std::any_of(std::begin(ops), std::end(ops), [&](const char* o) { return t.text == o; });
}

bool is_binary_op(const Token& t) {
  if (t.kind != TokKind::OP) return false;
  static const char* const ops[] = {"+",  "-",  "*",  "/",  "%",  "^",  "**", "=",   "==",  "!=",
                                    "<>", "#",  "<",  ">",  "<=", ">=", "$",  ":=",  "+=",  "-=",
                                    "*=", "/=", "%=", "^=", "**=", "->", ".AND.", ".OR."};
  return std::any_of(std::begin(ops), std::end(ops), [&](const char* o) { return t.text == o; });
}

// Whether a source token is the rule's word or symbol; `exact` refuses
// the abbreviated word.
bool same_token(const Token& pattern, const Token& input, bool exact) {
  if (pattern.kind == TokKind::IDENT) {
    if (input.kind != TokKind::IDENT) return false;
    if (same_word(pattern.text, input.text)) return true;
    return !exact && input.text.size() >= 4 && input.text.size() < pattern.text.size() &&
           same_word(std::string_view(pattern.text).substr(0, input.text.size()), input.text);
  }
  if (pattern.kind == TokKind::OP && pattern.text == "&") return input.kind == TokKind::MACRO || is_op(input, "&");
  return input.kind == pattern.kind && same_word(pattern.text, input.text);
}

struct Matcher {
  const std::vector<Token>& t;
  std::size_t end;
  bool exact;

  // The index after the bracket group opening at p (or `end` when unclosed).
  std::size_t balanced(std::size_t p) const {
    int depth = 0;
    for (std::size_t q = p; q < end; ++q) {
      if (is_opener(t[q])) ++depth;
      else if (is_closer(t[q]) && --depth == 0) return q + 1;
    }
    return end;
  }

  // The end of the expression beginning at p; p itself when there is none.
  std::size_t expression(std::size_t p) const {
    std::size_t q = p, good = p;
    bool operand = false;  // an operand has just been read
    while (q < end) {
      const Token& k = t[q];
      if (!operand) {
        if (is_prefix_op(k)) {
          ++q;
        } else if (k.kind != TokKind::OP) {
          good = ++q;
          operand = true;
        } else if (is_opener(k)) {
          good = q = balanced(q);
          operand = true;
        } else {
          break;
        }
      } else if (is_op(k, "(") || is_op(k, "[")) {
        good = q = balanced(q);
      } else if (is_op(k, ":") && q + 1 < end && t[q + 1].kind == TokKind::IDENT) {
        good = q += 2;
      } else if (is_op(k, "++") || is_op(k, "--")) {
        good = ++q;
      } else if (is_binary_op(k)) {
        ++q;
        operand = false;
      } else {
        break;
      }
    }
    return good;
  }

  bool word_matches(const Token& pattern, const Token& input) const {
    return same_token(pattern, input, exact);
  }

  // Matches one restricted word at p; gives the end.
  bool restricted(const std::vector<Token>& word, std::size_t p, std::size_t& q) const {
    q = p;
    for (const Token& w : word) {
      if (q >= end || !word_matches(w, t[q])) return false;
      // "&" also takes the parenthesised text after a bare '&'.
      if (w.text == "&" && is_op(t[q], "&") && q + 1 < end && is_op(t[q + 1], "(")) q = balanced(q + 1);
      else ++q;
    }
    return true;
  }

  // A name as written: tokens not parted by blanks (a file name such as
  // C:\DATA\GOODS.DBF), or one parenthesised expression.
  std::size_t extended(std::size_t p) const {
    const Token& k = t[p];
    if (is_op(k, "(")) return balanced(p);
    if (k.kind == TokKind::OP && !is_op(k, "\\") && !is_op(k, ".") && !is_op(k, "/")) return p;
    std::size_t q = p + 1;
    while (q < end && !t[q].space_before && !is_op(t[q], ",") && !is_op(t[q], ")") && !is_op(t[q], ";")) ++q;
    return q;
  }

  void bind(Bindings& b, const std::string& name, MatchKind kind, std::vector<std::string> items) const {
    Binding& x = b[name];
    x.kind = kind;
    x.times.push_back(std::move(items));
  }

  bool sequence(const std::vector<MatchElem>& el, std::size_t& p, Bindings& b) const {
    for (std::size_t i = 0; i < el.size();) {
      if (el[i].type == MatchElem::OPTIONAL) {
        std::size_t j = i;
        while (j < el.size() && el[j].type == MatchElem::OPTIONAL) ++j;
        // Input that is the word after the clauses ends them: in
        // WAIT [<prompt>] TO <var>, "WAIT TO x" has no prompt.
        const MatchElem* next = j < el.size() && el[j].type == MatchElem::LITERAL ? &el[j] : nullptr;
        for (bool progress = true; progress && p < end;) {
          if (next && word_matches(next->literal, t[p])) break;
          progress = false;
          for (std::size_t k = i; k < j; ++k) {
            std::size_t q = p;
            Bindings trial = b;
            if (sequence(el[k].children, q, trial) && q > p) {
              p = q;
              b = std::move(trial);
              progress = true;
              break;
            }
          }
        }
        i = j;
        continue;
      }
      const MatchElem& m = el[i++];
      if (m.type == MatchElem::LITERAL) {
        if (p >= end || !word_matches(m.literal, t[p])) return false;
        ++p;
        continue;
      }
      switch (m.kind) {
        case MatchKind::REGULAR: {
          std::size_t q = expression(p);
          if (q == p) return false;
          bind(b, m.name, m.kind, {join_tokens(t, p, q)});
          p = q;
          break;
        }
        case MatchKind::LIST: {
          std::vector<std::string> items;
          std::size_t q = expression(p);
          if (q == p) return false;
          items.push_back(join_tokens(t, p, q));
          while (q < end && is_op(t[q], ",")) {
            std::size_t r = expression(q + 1);
            if (r == q + 1) break;
            items.push_back(join_tokens(t, q + 1, r));
            q = r;
          }
          bind(b, m.name, m.kind, std::move(items));
          p = q;
          break;
        }
        case MatchKind::RESTRICTED: {
          std::size_t q = p;
          bool found = false;
          for (const std::vector<Token>& word : m.words)
            if (restricted(word, p, q)) {
              found = true;
              break;
            }
          if (!found) return false;
          bind(b, m.name, m.kind, {join_tokens(t, p, q)});
          p = q;
          break;
        }
        case MatchKind::WILD:
          if (p < end) bind(b, m.name, m.kind, {join_tokens(t, p, end)});
          p = end;
          break;
        case MatchKind::EXTENDED: {
          if (p >= end) return false;
          std::size_t q = extended(p);
          if (q == p) return false;
          bind(b, m.name, m.kind, {join_tokens(t, p, q)});
          p = q;
          break;
        }
        case MatchKind::MINIMAL:
          if (p >= end) return false;
          bind(b, m.name, m.kind, {t[p].text});
          ++p;
          break;
      }
    }
    return true;
  }
};

// The values a marker gives, one per repetition of an optional result
// clause: each item of a list, each time of another marker.
std::vector<std::string> instances(const Binding& b) {
  std::vector<std::string> out;
  for (const std::vector<std::string>& items : b.times) {
    if (b.kind == MatchKind::LIST) {
      out.insert(out.end(), items.begin(), items.end());
    } else {
      std::string joined;
      for (const std::string& s : items) joined += (joined.empty() ? "" : ", ") + s;
      out.push_back(joined);
    }
  }
  return out;
}

bool parenthesised(const std::string& v) {
  std::vector<Token> toks = tokenize(v, 0);
  if (toks.empty() || !is_op(toks.front(), "(")) return false;
  Matcher m{toks, toks.size(), true};
  return m.balanced(0) == toks.size();
}

std::string smart(const std::string& v) {
  if (parenthesised(v)) return v;
  std::vector<Token> toks = tokenize(v, 0);
  if (toks.size() == 1) {
    const Token& k = toks.front();
    if (k.kind == TokKind::STRING || k.kind == TokKind::NUMBER) return v;
    if (k.kind == TokKind::MACRO && k.text.find('.') == std::string::npos) return k.text.substr(1);
    if (k.kind == TokKind::MACRO && k.text.back() == '.') return k.text.substr(1, k.text.size() - 2);
  }
  return quote(v);
}

std::string block(const std::string& v) {
  if (v.size() > 1 && v[0] == '{' && v.find('|') != std::string::npos &&
      v.find_first_not_of(" \t", 1) == v.find('|'))
    return v;
  return "{|| " + v + "}";
}

std::string render_marker(const ResultElem& r, const std::vector<std::string>& values) {
  std::string out;
  auto each = [&](auto f) {
    for (const std::string& v : values) out += (out.empty() ? "" : ", ") + f(v);
  };
  switch (r.kind) {
    case ResultKind::REGULAR: each([](const std::string& v) { return v; }); break;
    case ResultKind::DUMB: {
      std::string all;
      for (const std::string& v : values) all += (all.empty() ? "" : ", ") + v;
      out = quote(all);
      break;
    }
    case ResultKind::NORMAL: each([](const std::string& v) { return quote(v); }); break;
    case ResultKind::SMART: each(smart); break;
    case ResultKind::BLOCK: each(block); break;
    case ResultKind::LOGIFY: out = values.empty() ? ".F." : ".T."; break;
  }
  return out;
}

void collect_result_names(const std::vector<ResultElem>& el, std::vector<std::string>& names) {
  for (const ResultElem& r : el) {
    if (r.type == ResultElem::MARKER) names.push_back(r.name);
    if (r.type == ResultElem::OPTIONAL) collect_result_names(r.children, names);
  }
}

// Writes the result; `index` is the repetition of the enclosing optional
// clause, or -1 outside of one.
void render(const std::vector<ResultElem>& el, const Bindings& b, long index, std::string& out) {
  static const Binding none;
  auto binding = [&](const std::string& name) -> const Binding& {
    auto it = b.find(name);
    return it == b.end() ? none : it->second;
  };
  for (const ResultElem& r : el) {
    if (r.type == ResultElem::TEXT) {
      out += r.text;
    } else if (r.type == ResultElem::MARKER) {
      const Binding& x = binding(r.name);
      std::vector<std::string> values;
      if (index < 0) {
        if (x.kind == MatchKind::LIST) values = instances(x);
        else for (const std::vector<std::string>& items : x.times) values.insert(values.end(), items.begin(), items.end());
      } else {
        std::vector<std::string> all = instances(x);
        if (static_cast<std::size_t>(index) < all.size()) values.push_back(all[static_cast<std::size_t>(index)]);
      }
      out += render_marker(r, values);
    } else {
      std::vector<std::string> names;
      collect_result_names(r.children, names);
      if (index >= 0) {
        bool present = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
          return instances(binding(n)).size() > static_cast<std::size_t>(index);
        });
        if (present) render(r.children, b, index, out);
        continue;
      }
      std::size_t count = 0;
      for (const std::string& n : names) count = std::max(count, instances(binding(n)).size());
      for (std::size_t k = 0; k < count; ++k) render(r.children, b, static_cast<long>(k), out);
    }
  }
}

}  // namespace

std::string quote(std::string_view text) {
  const char* ends = text.find('"') == std::string_view::npos    ? "\"\""
                     : text.find('\'') == std::string_view::npos ? "''"
                                                                 : "[]";
  std::string out;
  out.reserve(text.size() + 2);
  out += ends[0];
  out.append(text);
  out += ends[1];
  return out;
}

bool may_begin(const Rule& rule, const Token& first) {
  return same_token(rule.match.front().literal, first, rule.exact);
}

bool apply_rule(const Rule& rule, const std::vector<Token>& toks, std::size_t pos, std::size_t end,
                std::size_t& matched_end, std::string& result) {
  Matcher m{toks, end, rule.exact};
  Bindings b;
  std::size_t p = pos;
  if (!m.sequence(rule.match, p, b)) return false;
  if (rule.command ? p != end : p == pos) return false;
  matched_end = p;
  result.clear();
  render(rule.result, b, -1, result);
  return true;
}

}  // namespace xbr::pp
