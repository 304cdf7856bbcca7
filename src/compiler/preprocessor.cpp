// The preprocessor's driver: logical lines, comments, directives, the
// conditional stack, #include, #define and the application of the rules to
// each statement (the rules themselves: preprocess_rules.h).
#include "compiler/preprocessor.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "compiler/preprocess_lexer.h"
#include "compiler/preprocess_rules.h"
#include "compiler/std_rules.h"

namespace xbr {

namespace {

using pp::SourceMap;
using pp::Token;
using pp::TokKind;

// An #include is refused once depth + 1 would exceed this. The top source runs at depth 0, so 32
// nested levels are read and the 33rd is an error.
constexpr int kMaxIncludeDepth = 32;
// Counts the passes over one statement that changed something; the 257th gives up, which ends
// rules or #defines that feed each other forever.
constexpr int kMaxPasses = 256;
constexpr int kMaxCommandDepth = 64;

// `function_like` is kept apart from `params` because `F()` has no parameters and yet must be
// followed by parentheses when used.
struct Define {
  bool function_like = false;
  std::vector<std::string> params;
  std::string body;
};

// One entry per open #ifdef or #ifndef. The file, line and column are those of the directive, so
// that a missing #endif can be reported where the block was opened.
struct Conditional {
  bool active;        // lines in the current branch are read
  bool outer_active;  // the enclosing branch is read
  bool seen_else;
  std::string file;
  int line, col;
};

// A logical line: the text with comments removed and continued lines
// joined, and where each byte came from.
struct LogicalLine {
  std::string text;
  // Holds one line and column for each byte of `text`. Whatever adds or removes a byte must do the
  // same to both map vectors, or later errors point to the wrong place.
  SourceMap map;
  int line = 0;
  bool one_line = true;  // one physical line without a /* */ comment
};

// Opened in binary mode, so carriage returns and Ctrl-Z come through as they are; physical_lines
// deals with them.
bool read_whole_file(const std::string& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  text = s.str();
  return true;
}

// Keeps the final slash so that a file name can be appended directly: "src/a.prg" gives "src/" and
// "a.prg" gives "", which is the current directory.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Changes ASCII letters only, whatever the locale; bytes of other encodings pass unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Whether a '[' after this text opens a subscript rather than a string:
// it follows a name, a number, a string or a closing bracket.
bool subscript_may_follow(const std::string& text) {
  std::size_t n = text.size();
  while (n > 0 && blank(text[n - 1])) --n;
  // With nothing before it, the bracket can only open a string.
  if (n == 0) return false;
  // The last byte that is not blank decides. After `a` in `a[1]` the bracket is a subscript, after
  // `?` in `? [x]` it opens a string. Bytes from 0x80 up count as part of a name.
  const char c = text[n - 1];
  return pp::is_ident_char(c) || c == ')' || c == ']' || c == '}' || c == '"' || c == '\'' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Splits text into physical lines without their line ends; a Ctrl-Z ends
// the text as old editors wrote it.
std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\x1A') break;
    if (c == '\n') {
      // Drops one carriage return, so "a\r\nb" gives "a" and "b" just as "a\nb" does.
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Keeps a last line that has no line end. Text that does end in a newline gives no extra empty
  // line.
  if (!cur.empty()) {
    if (cur.back() == '\r') cur.pop_back();
    lines.push_back(std::move(cur));
  }
  return lines;
}

class Preprocessor {
 public:
  Preprocessor(const PpOptions& opt, std::vector<PpLine>& out, std::vector<PpDiagnostic>& errors)
      : opt_(opt), out_(out), errors_(errors) {
    // These are plain names without parameters, entered before any text is read, so both the
    // standard rules and the source can test them with #ifdef. A name given twice keeps its last
    // value.
    for (const auto& [name, value] : opt.defines) defines_[name] = Define{false, {}, value};
  }

  // Builds each logical line from one or more physical lines and hands it to logical_line, which
  // may come back here through #include. The line being built is therefore local, while the
  // #defines, rules and conditionals are members shared by all nested texts.
  void run_text(const std::string& name, const std::string& text, int depth) {
    // Entries above this mark when the text ends were opened in it and never closed. They are
    // reported and removed below, so that an included file cannot leave its includer inside a
    // skipped branch.
    const std::size_t base = conds_.size();
    std::vector<std::string> lines = physical_lines(text);
    bool in_comment = false;
    int comment_line = 0, comment_col = 0;
    LogicalLine cur;
    bool continuing = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::string& raw = lines[n];
      const int line_no = static_cast<int>(n) + 1;
      // Blank lines and the `*` and NOTE comments are recognised only where a logical line starts.
      // On a continued line a leading `*` is a multiplication, and a blank line adds nothing and
      // ends the continuation.
      if (!continuing && !in_comment) {
        std::size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        if (raw[first] == '*') continue;
        // The word must end after four letters: `NOTE text` is a comment, `NOTES = 1` is a
        // statement.
        if (raw.size() - first >= 4 && pp::same_word(std::string_view(raw).substr(first, 4), "NOTE") &&
            (raw.size() - first == 4 || blank(raw[first + 4])))
          continue;
        cur = LogicalLine{};
        cur.line = line_no;
      }
      // Copies the line without its comments.
      char quote = 0;
      // Marks where this physical line's part begins, so that the trimming and the test for ';'
      // below leave the text of earlier lines alone.
      std::size_t seg_start = cur.text.size();
      if (continuing) {
        cur.one_line = false;
        // Stands for the line end, so that the last word of one line and the first of the next do
        // not run together.
        cur.text += ' ';
        cur.map.line.push_back(line_no);
        cur.map.col.push_back(1);
        seg_start = cur.text.size();
      }
      for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (in_comment) {
          if (c == '*' && i + 1 < raw.size() && raw[i + 1] == '/') {
            in_comment = false;
            ++i;
            cur.text += ' ';
            cur.map.line.push_back(line_no);
            cur.map.col.push_back(static_cast<int>(i));
          }
          continue;
        }
        // Inside a string only the closing quote matters, so the slashes in "a//b" do not start a
        // comment. The quote state starts afresh on each physical line.
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[' && !subscript_may_follow(cur.text)) {
          quote = ']';  // a string in brackets, as the tokens read it
        } else if (c == '/' && i + 1 < raw.size() && raw[i + 1] == '/') {
          break;
        } else if (c == '&' && i + 1 < raw.size() && raw[i + 1] == '&') {
          break;
        } else if (c == '/' && i + 1 < raw.size() && raw[i + 1] == '*') {
          in_comment = true;
          cur.one_line = false;
          comment_line = line_no;
          comment_col = static_cast<int>(i) + 1;
          ++i;
          continue;
        }
        cur.text += c;
        cur.map.line.push_back(line_no);
        cur.map.col.push_back(static_cast<int>(i) + 1);
      }
      // A ';' ending the line continues the logical line on the next.
      while (cur.text.size() > seg_start && blank(cur.text.back())) {
        cur.text.pop_back();
        cur.map.line.pop_back();
        cur.map.col.pop_back();
      }
      // Comments and trailing blanks are gone by now, so `x = 1 + ; // first part` continues too.
      // On the last physical line there is nothing to join, and the ';' stays in the text.
      if (!in_comment && cur.text.size() > seg_start && cur.text.back() == ';' && n + 1 < lines.size()) {
        cur.text.pop_back();
        cur.map.line.pop_back();
        cur.map.col.pop_back();
        continuing = true;
        continue;
      }
      if (in_comment) {
        continuing = true;  // the comment's lines belong to this logical line
        continue;
      }
      continuing = false;
      logical_line(name, cur, depth);
    }
    // Reported where the comment was opened, since the end of the text says little. The logical
    // line it began in is not passed on.
    if (in_comment) error(name, comment_line, comment_col, "unterminated /* comment");
    else if (continuing) logical_line(name, cur, depth);
    while (conds_.size() > base) {
      const Conditional& c = conds_.back();
      error(c.file, c.line, c.col, "#ifdef without #endif");
      conds_.pop_back();
    }
  }

  // False means only that the file could not be opened; errors found in its text go to the error
  // list and the result is still true.
  bool run_file(const std::string& path, int depth) {
    std::string text;
    if (!read_whole_file(path, text)) return false;
    run_text(path, text, depth);
    return true;
  }

 private:
  void error(const std::string& file, int line, int col, const std::string& message) {
    errors_.push_back({file, line, col, message});
  }

  // A use of a #define that is wrong stays in the statement, which is
  // looked at again in each pass: it is reported once.
  void error_once(const std::string& file, const Token& at, const std::string& message) {
    // The key is the position, not the message. Tokens put in by a #define carry the position of
    // the name they replaced, so one use gives one report however many passes see it.
    if (reported_.insert({file, at.line, at.col}).second) error(file, at.line, at.col, message);
  }

  // Looking at the innermost entry is enough, because it is made inactive whenever the branch
  // around it is.
  bool active() const { return conds_.empty() || conds_.back().active; }

  void logical_line(const std::string& file, const LogicalLine& l, int depth) {
    std::size_t first = l.text.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    if (l.text[first] == '#') {
      directive(file, l, first, depth);
      return;
    }
    // Directives were handled above even in a skipped branch, since #else and #endif must still be
    // followed there. Other lines are dropped before they are split into tokens, so their contents
    // cannot raise errors.
    if (!active()) return;
    std::vector<Token> toks = pp::tokenize(l.text, l.line, &l.map);
    // Must be cleared before `statements`, which sets it through the #define and rule passes; the
    // test below relies on it speaking for this line alone.
    touched_ = false;
    std::string text = statements(file, toks, 0);
    // A line may vanish altogether, for example when it consists of a name defined as nothing.
    if (text.empty()) return;
    // A line that nothing changed keeps its text as written, indentation
    // and all, so that the compiler's columns are those of the source.
    if (!touched_ && l.one_line) {
      text = l.text;
      while (!text.empty() && blank(text.back())) text.pop_back();
    }
    // Takes the line of the first byte that is not blank. If a comment over two lines comes first,
    // that is the line where the code starts, not the one where the comment did.
    out_.push_back({file, where(l, first).first, std::move(text)});
  }

  // Position in the source of byte `at` of the logical line.
  static std::pair<int, int> where(const LogicalLine& l, std::size_t at) {
    // An offset at or past the end, as for a missing name in `#define`, is placed one column after
    // the last byte; an empty map falls back on the line's start.
    if (at < l.map.line.size()) return {l.map.line[at], l.map.col[at]};
    if (!l.map.line.empty()) return {l.map.line.back(), l.map.col.back() + 1};
    return {l.line, 1};
  }

  void directive(const std::string& file, const LogicalLine& l, std::size_t hash, int depth) {
    const std::string& s = l.text;
    auto [dline, dcol] = where(l, hash);
    std::size_t i = hash + 1;
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t word_start = i;
    while (i < s.size() && pp::is_ident_char(s[i])) ++i;
    const std::size_t word_end = i;
    const std::string word = lower(s.substr(word_start, i - word_start));
    while (i < s.size() && blank(s[i])) ++i;
    const std::size_t rest_at = i;
    // A trimmed copy for #include and #error. The other directives work on `s` itself, so that
    // their offsets can be turned into source positions by `where`.
    std::string rest = s.substr(i);
    while (!rest.empty() && blank(rest.back())) rest.pop_back();
    auto fail = [&](std::size_t at, const std::string& message) {
      auto [line, col] = where(l, at);
      error(file, line, col, message);
    };
    // Gives an empty string and leaves `end` at `at` when no name starts there; the callers turn
    // that into their own message.
    auto name_at = [&](std::size_t at, std::size_t& end) {
      end = at;
      if (end < s.size() && pp::is_ident_start(s[end]))
        while (end < s.size() && pp::is_ident_char(s[end])) ++end;
      return s.substr(at, end - at);
    };

    if (word == "ifdef" || word == "ifndef") {
      std::size_t end;
      std::string name = name_at(rest_at, end);
      if (name.empty() && active()) fail(rest_at, "#" + word + " needs a name");
      const bool outer = active();
      const bool defined = defines_.count(name) > 0;
      // Pushed even when the name is missing or the outer branch is skipped, so that the matching
      // #endif finds its own entry. `outer` has to be read before the push, which changes what
      // active() looks at.
      conds_.push_back({outer && (word == "ifdef" ? defined : !defined), outer, false, file, dline, dcol});
      return;
    }
    if (word == "else") {
      if (conds_.empty()) return fail(hash, "#else without #ifdef");
      Conditional& c = conds_.back();
      if (c.seen_else) return fail(hash, "#else after #else");
      c.seen_else = true;
      // Inside a skipped branch both halves stay off. Otherwise the state flips: a false #ifdef
      // gives active = true && !false, so the #else part is read.
      c.active = c.outer_active && !c.active;
      return;
    }
    if (word == "endif") {
      if (conds_.empty()) return fail(hash, "#endif without #ifdef");
      conds_.pop_back();
      return;
    }
    // The conditionals above are followed everywhere to keep the nesting right; what comes below
    // takes effect only in a branch that is read, unknown directives included.
    if (!active()) return;

    if (word == "define") {
      std::size_t end;
      std::string name = name_at(rest_at, end);
      if (name.empty()) return fail(rest_at, "#define needs a name");
      Define d;
      // The parenthesis must touch the name. `#define F(x) x+1` takes a parameter, while `#define
      // F (x)` is a plain name whose body is `(x)`.
      if (end < s.size() && s[end] == '(') {
        d.function_like = true;
        std::size_t close = s.find(')', end);
        if (close == std::string::npos) return fail(end, "missing ')' in #define");
        std::string params = s.substr(end + 1, close - end - 1);
        std::stringstream ps(params);
        std::string p;
        while (std::getline(ps, p, ',')) {
          std::size_t a = p.find_first_not_of(" \t"), b = p.find_last_not_of(" \t");
          if (a == std::string::npos) {
            // Only blanks between the parentheses mean no parameters; a blank entry among others,
            // as in `(a, ,b)`, is an error.
            if (params.find_first_not_of(" \t") == std::string::npos) break;
            return fail(end, "empty parameter name in #define");
          }
          d.params.push_back(p.substr(a, b - a + 1));
        }
        end = close + 1;
      }
      d.body = s.substr(end);
      std::size_t a = d.body.find_first_not_of(" \t");
      d.body = a == std::string::npos ? std::string() : d.body.substr(a);
      while (!d.body.empty() && blank(d.body.back())) d.body.pop_back();
      // A second #define of the same name replaces the first without a message. The name is stored
      // in the case it was written.
      defines_[name] = std::move(d);
      return;
    }
    if (word == "undef") {
      std::size_t end;
      std::string name = name_at(rest_at, end);
      if (name.empty()) return fail(rest_at, "#undef needs a name");
      defines_.erase(name);
      return;
    }
    if (word == "include") {
      // The length test keeps a lone `"` from passing as both its own opening and closing quote.
      if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>')))
        return fail(rest_at, "#include needs a file name in quotes");
      const std::string name = rest.substr(1, rest.size() - 2);
      if (depth + 1 > kMaxIncludeDepth) return fail(hash, "#include nested too deeply");
      if (!include(file, name, depth + 1)) fail(rest_at, "cannot open include file '" + name + "'");
      return;
    }
    if (word == "error") {
      fail(hash, rest.empty() ? "#error" : rest);
      return;
    }
    const bool command = word == "command" || word == "xcommand";
    const bool translate = word == "translate" || word == "xtranslate";
    if (command || translate) {
      pp::Rule rule;
      std::string message;
      std::size_t at = 0;
      // Parsing starts at `rest_at` in the untrimmed line, so the offset it gives back can be
      // added to `rest_at` to find the source column.
      if (!pp::parse_rule(std::string_view(s).substr(rest_at), command, word[0] == 'x', rule, message, at))
        return fail(rest_at + at, message);
      (command ? commands_ : translates_).push_back(std::move(rule));
      return;
    }
    fail(hash, "unknown directive #" + s.substr(word_start, word_end - word_start));
  }

  // Tries the directory of the including file first, then the include directories in order. An
  // absolute name is tried by itself.
  bool include(const std::string& from, const std::string& name, int depth) {
    std::vector<std::string> dirs;
    if (!name.empty() && name[0] == '/') {
      dirs.push_back("");
    } else {
      dirs.push_back(directory_of(from));
      // An empty entry stays empty and means the current directory; adding a slash would turn it
      // into the root.
      for (const std::string& d : opt_.include_dirs) dirs.push_back(d.empty() || d.back() == '/' ? d : d + "/");
    }
    // Sources written for case-blind file systems name files in any case.
    const std::string spellings[] = {name, lower(name), pp::upper(name)};
    // All spellings are tried in one directory before the next, so a nearer file in another case
    // wins over an exact name further away. The search stops at the first file that opens.
    for (const std::string& d : dirs)
      for (const std::string& n : spellings)
        if (run_file(d + n, depth)) return true;
    return false;
  }

  // Replaces the #define names of one pass over the tokens (a replacement
  // is looked at again in the next pass); true when something changed.
  bool apply_defines(const std::string& file, std::vector<Token>& toks) {
    bool changed = false;
    for (std::size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind != TokKind::IDENT) continue;
      auto it = defines_.find(toks[i].text);
      if (it == defines_.end()) continue;
      const Define& d = it->second;
      std::size_t end = i + 1;
      std::vector<Token> body = pp::tokenize(d.body, toks[i].line);
      if (d.function_like) {
        // A name with parameters but no parenthesis after it is left as it stands, without an
        // error.
        if (end >= toks.size() || toks[end].text != "(") continue;
        std::vector<std::vector<Token>> args(1);
        int level = 0;
        for (++end; end < toks.size(); ++end) {
          const Token& k = toks[end];
          if (pp::is_opener(k)) ++level;
          // The decrement belongs to the test: a closer met at level 0 ends the call, a deeper one
          // just goes up a level. In `F(a(b),c)` the first `)` takes the level from 1 to 0, the
          // comma then parts the arguments, and the last `)` stops the loop.
          if (pp::is_closer(k) && level-- == 0) break;
          if (level == 0 && k.text == "," && k.kind == TokKind::OP) args.emplace_back();
          else args.back().push_back(k);
        }
        if (end >= toks.size()) {
          error_once(file, toks[i], "missing ')' after " + toks[i].text);
          continue;
        }
        ++end;
        // `F()` is read as one empty argument. Clearing it makes the count 0, which suits a
        // #define with no parameters and is a wrong count for one with a parameter.
        if (args.size() == 1 && args[0].empty()) args.clear();
        if (args.size() != d.params.size()) {
          error_once(file, toks[i], "wrong number of arguments for " + toks[i].text);
          continue;
        }
        // Arguments go in as bare tokens, with no parentheses added: with `#define DBL(x) x*2`,
        // `DBL(1+2)` becomes `1+2*2`. Parameter names are compared with regard to case.
        std::vector<Token> expanded;
        for (const Token& b : body) {
          std::size_t p = 0;
          while (p < d.params.size() && !(b.kind == TokKind::IDENT && b.text == d.params[p])) ++p;
          if (p == d.params.size()) {
            expanded.push_back(b);
            continue;
          }
          for (std::size_t k = 0; k < args[p].size(); ++k) {
            Token a = args[p][k];
            // The first token takes the spacing of the parameter it replaces, so the spacing
            // follows the body rather than the call.
            if (k == 0) a.space_before = b.space_before;
            expanded.push_back(a);
          }
        }
        body = std::move(expanded);
      }
      for (Token& b : body) {
        // Replacement tokens take the position of the name in the source, so later messages point
        // to the use and not to the definition.
        b.line = toks[i].line;
        b.col = toks[i].col;
      }
      if (!body.empty()) body.front().space_before = toks[i].space_before;
      toks.erase(toks.begin() + static_cast<long>(i), toks.begin() + static_cast<long>(end));
      toks.insert(toks.begin() + static_cast<long>(i), body.begin(), body.end());
      // An empty body at i = 0 wraps the unsigned index round, and the loop's ++ brings it back to
      // 0, so the token that moved up is still examined.
      i = i + body.size() - 1;  // the loop steps past the replacement
      changed = touched_ = true;
    }
    return changed;
  }

  // Applies the #translate rules in one pass over the tokens (what one
  // produced is looked at again in the next pass); true when one matched.
  bool apply_translate(std::vector<Token>& toks) {
    bool changed = false;
    for (std::size_t p = 0; p < toks.size(); ++p) {
      // The newest rule is tried first, so a source's rule takes precedence over an earlier one,
      // including the standard rules, which are read before it.
      for (auto r = translates_.rbegin(); r != translates_.rend(); ++r) {
        if (!pp::may_begin(*r, toks[p])) continue;
        std::size_t end;
        std::string result;
        if (!pp::apply_rule(*r, toks, p, toks.size(), end, result)) continue;
        std::vector<Token> repl = pp::tokenize(result, toks[p].line);
        for (Token& k : repl) {
          k.line = toks[p].line;
          k.col = toks[p].col;
        }
        if (!repl.empty()) repl.front().space_before = toks[p].space_before;
        toks.erase(toks.begin() + static_cast<long>(p), toks.begin() + static_cast<long>(end));
        toks.insert(toks.begin() + static_cast<long>(p), repl.begin(), repl.end());
        p = p + repl.size() - 1;  // the loop steps past the replacement
        changed = touched_ = true;
        break;
      }
    }
    return changed;
  }

  // The statements of a token list (parted by ';' outside brackets), each
  // through the rules, joined again by "; ".
  std::string statements(const std::string& file, const std::vector<Token>& toks, int depth) {
    // Works together with `statement`, which calls back here with the output of a command rule,
    // since that may itself hold several statements. `depth` counts these rounds.
    std::string out;
    std::vector<Token> stmt;
    int level = 0;
    auto flush = [&] {
      // Skips empty statements, so `a;;b` gives `a; b`. It also guarantees `statement` a first
      // token, which that method reads at once.
      if (stmt.empty()) return;
      stmt.front().space_before = false;
      std::string s = statement(file, stmt, depth);
      if (!s.empty()) out += (out.empty() ? "" : "; ") + s;
      stmt.clear();
    };
    for (const Token& k : toks) {
      if (pp::is_opener(k)) ++level;
      // A stray closing bracket does not take the level below 0, where no later ';' would be seen
      // as a separator.
      if (pp::is_closer(k) && level > 0) --level;
      if (level == 0 && k.kind == TokKind::OP && k.text == ";") flush();
      else stmt.push_back(k);
    }
    flush();
    return out;
  }

  std::string statement(const std::string& file, std::vector<Token> toks, int depth) {
    const int line = toks.front().line, col = toks.front().col;
    int n = 0;
    // Because of the ||, #translate rules run only after a #define pass that changed nothing, so
    // they see names fully replaced. Each change starts the round again, until neither has
    // anything to do.
    while (apply_defines(file, toks) || apply_translate(toks)) {
      if (toks.empty()) return std::string();
      if (++n > kMaxPasses) {
        error(file, line, col, "too many substitutions: a #define or rule may produce itself");
        return pp::join_tokens(toks);
      }
    }
    if (toks.empty()) return std::string();
    // Command rules are tried last, newest first, on the statement as the #defines and #translate
    // rules left it. The match must start at the first token.
    for (auto r = commands_.rbegin(); r != commands_.rend(); ++r) {
      if (!pp::may_begin(*r, toks.front())) continue;
      std::size_t end;
      std::string result;
      if (!pp::apply_rule(*r, toks, 0, toks.size(), end, result)) continue;
      // Tested only once a rule has matched, so a statement at the limit that needs no further
      // rule still passes. Past it, the tokens are returned as they are.
      if (depth >= kMaxCommandDepth) {
        error(file, line, col, "too many substitutions: a command rule may produce itself");
        return pp::join_tokens(toks);
      }
      touched_ = true;
      std::vector<Token> repl = pp::tokenize(result, line);
      for (Token& k : repl) {
        k.line = line;
        k.col = col;
      }
      return statements(file, repl, depth + 1);
    }
    return pp::join_tokens(toks);
  }

  // The options and both lists are the caller's and are held by reference, so they must outlive
  // this object.
  const PpOptions& opt_;
  std::vector<PpLine>& out_;
  std::vector<PpDiagnostic>& errors_;
  std::map<std::string, Define> defines_;
  std::vector<pp::Rule> commands_, translates_;
  std::vector<Conditional> conds_;
  std::set<std::tuple<std::string, int, int>> reported_;
  bool touched_ = false;  // a #define or rule changed the current line
};

}  // namespace

bool preprocess_text(const std::string& name, const std::string& text, const PpOptions& opt,
                     std::vector<PpLine>& out, std::vector<PpDiagnostic>& errors) {
  // The caller's list may already hold errors from earlier sources; only those added here make the
  // result false.
  const std::size_t before = errors.size();
  Preprocessor p(opt, out, errors);
  // The same object reads the standard rules and then the source, which is how their #defines and
  // rules are in force when the source begins.
  if (opt.std_rules) p.run_text(kStdRulesName, std_rules_text(), 0);
  p.run_text(name, text, 0);
  return errors.size() == before;
}

bool preprocess_file(const std::string& path, const PpOptions& opt, std::vector<PpLine>& out,
                     std::vector<PpDiagnostic>& errors) {
  std::string text;
  // Line and column 0 mark an error that concerns the file as a whole. Nothing is added to `out`
  // in this case.
  if (!read_whole_file(path, text)) {
    errors.push_back({path, 0, 0, "cannot open file"});
    return false;
  }
  return preprocess_text(path, text, opt, out, errors);
}

}  // namespace xbr
