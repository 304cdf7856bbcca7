// The macro parser: grammar, precedence by restructuring, the NOT rule and
// the checks that refuse a text, over the tokens of lexer.h.
//
// Every parsing function returns a Parsed {kind, node}: kind 0 is a syntax
// error; otherwise kind is the construct's node kind in both passes and node
// is the built node when building is on (null in the first pass).  Kinds
// are the same in both passes, so a check on a kind works in either.  When
// building, a function that fails frees everything it built, so a refused
// text leaves nothing allocated.
#include "macro/parser.h"

#include "convert/numbers.h"

#include <cstring>

#include "core/memory.h"
#include "macro/intrinsics.h"
#include "macro/lexer.h"
#include "core/symbols.h"
#include "console/error_output.h"
#include "platform/text.h"

namespace xbr {

namespace {

constexpr u32 kMacroNameMax = kNameMax;  // characters of a name
constexpr u32 kBlockParamMax = 57;      // characters of a block parameter
constexpr u32 kNumberTextMax = 256;

MacroNode* new_node(u8 kind) {
  MacroNode* node = static_cast<MacroNode*>(mem_alloc_zero(sizeof(MacroNode)));
  node->kind = kind;
  return node;
}

void list_add(MacroList& list, void* item) {
  if (list.count == list.capacity) {
    list.capacity = static_cast<u16>(list.capacity + 4);
    list.items = static_cast<void**>(mem_realloc(list.items, list.capacity * sizeof(void*)));
  }
  list.items[list.count++] = item;
}

void free_nodes(MacroList& list) {
  for (u16 i = 0; i < list.count; ++i) FreeExpression(list_node(list, i));
  mem_free(list.items);
}

void free_names(MacroList& list) {
  for (u16 i = 0; i < list.count; ++i) mem_free(list.items[i]);
  mem_free(list.items);
}

struct Parsed {
  u8 kind;  // 0 = syntax error
  MacroNode* node;
};
constexpr Parsed kFail{0, nullptr};

struct Parser {
  const MacroToken* tokens;
  u32 pos;
  bool build;
  u32 depth;
  bool compiled = false;  // compiled source: postfix ++ and -- are read too
  u32 furthest = 0;       // the furthest token reached

  u8 peek() const { return tokens[pos].kind; }
  const MacroToken& current() const { return tokens[pos]; }
  void advance() {
    if (tokens[pos].kind != TK_END) ++pos;
    if (pos > furthest) furthest = pos;
  }
};

// Keeps the nesting of expressions bounded (see kMacroMaxNesting).
struct Nesting {
  Parser& p;
  explicit Nesting(Parser& parser) : p(parser) { ++p.depth; }
  ~Nesting() { --p.depth; }
  bool too_deep() const { return p.depth > (p.compiled ? kSourceMaxNesting : kMacroMaxNesting); }
};

Parsed fail_freeing(MacroNode* node) {
  FreeExpression(node);
  return kFail;
}

Parsed leaf(Parser& p, u8 kind) { return {kind, p.build ? new_node(kind) : nullptr}; }

// Precedence levels: higher binds tighter; 1 and 2 never move.
u8 level(u8 kind) {
  if (is_assignment(kind)) return 1;
  switch (kind) {
    case NK_OR: return 28;
    case NK_AND: return 29;
    case NK_EQ: case NK_EXACTEQ: case NK_LT: case NK_GT: case NK_LE: case NK_GE: case NK_NE: case NK_CONTAINS:
      return 31;
    case NK_PLUS: case NK_MINUS: return 39;
    case NK_MULT: case NK_DIV: case NK_MOD: return 41;
    case NK_POWER: return 44;
    default: return 2;
  }
}

// Whether the new operator n sinks below the right operand of kind r.
bool sinks(u8 n, u8 r) {
  u8 p = level(r);
  return !(p == 1 || p == 2 || level(n) < p);
}

// n is a new operator node whose left operand is set; r the expression on
// its right.  Returns the root of the combined expression.  The descent
// follows left children of binary nodes, so it is bounded by the tree.
MacroNode* restructure(MacroNode* n, MacroNode* r) {
  if (!sinks(n->kind, r->kind)) {
    n->bin.right = r;
    return n;
  }
  r->bin.left = restructure(n, r->bin.left);
  return r;
}

Parsed parse_expression(Parser& p);
Parsed parse_unary(Parser& p);
Parsed parse_postfix(Parser& p);

u8 clamp_u8(u32 v) { return static_cast<u8>(v > 255 ? 255 : v); }

Parsed parse_number(Parser& p) {
  const MacroToken& t = p.current();
  u32 n = t.length < kNumberTextMax ? t.length : kNumberTextMax;
  double value = TextToNumber(reinterpret_cast<const char*>(t.text), n);
  const void* dot = std::memchr(t.text, '.', t.length);
  p.advance();
  u8 kind;
  if (dot || value >= 32768) kind = NK_DOUBLE;
  else if (value == 0) kind = NK_ZERO;
  else if (value == 1) kind = NK_ONE;
  else if (value < 10000) kind = NK_WORD;
  else kind = NK_INT;
  if (!p.build) return {kind, nullptr};
  MacroNode* node = new_node(kind);
  if (kind == NK_WORD) node->word = static_cast<u16>(value);
  if (kind == NK_INT) node->integer = static_cast<i16>(value);
  if (kind == NK_DOUBLE) {
    node->dbl.value = value;
    if (dot) {
      u32 before = static_cast<u32>(static_cast<const u8*>(dot) - t.text);
      u32 decimals = t.length - before - 1;
      node->dbl.decimals = clamp_u8(decimals);
      node->dbl.width = clamp_u8((before > 10 ? before : 10) + decimals + 1);
    } else {
      node->dbl.decimals = 0;
      node->dbl.width = clamp_u8((t.length > 9 ? t.length : 9) + 1u);
    }
  }
  return {kind, node};
}

Parsed parse_string(Parser& p) {
  const MacroToken& t = p.current();
  p.advance();
  if (t.length == 2) return leaf(p, NK_EMPTYSTR);
  if (!p.build) return {NK_STRING, nullptr};
  MacroNode* node = new_node(NK_STRING);
  node->str.length = t.length - 2u;
  node->str.text = mem_strndup(reinterpret_cast<const char*>(t.text + 1), node->str.length);
  return {NK_STRING, node};
}

// One argument of a call, send, array or parenthesised list: @name, an
// empty place (NIL) before a comma or the closing token, or an expression.
Parsed parse_argument(Parser& p, u8 closing) {
  if (p.peek() == TK_BYREF) {
    p.advance();
    Parsed e = parse_expression(p);
    if (e.kind != NK_NAME) return fail_freeing(e.node);
    if (p.build) e.node->kind = NK_REFNAME;
    return {NK_REFNAME, e.node};
  }
  if (p.peek() == TK_COMMA || p.peek() == closing) return leaf(p, NK_NIL);
  return parse_expression(p);
}

// Items separated by commas up to the closing token (consumed), each one
// read by `item`; their count in *count, their nodes appended to *list.
template <typename ItemParser>
bool parse_separated(Parser& p, u8 closing, MacroList* list, u32* count, ItemParser item) {
  *count = 0;
  for (;;) {
    Parsed a = item(p);
    if (!a.kind) return false;
    ++*count;
    if (p.build) list_add(*list, a.node);
    if (p.peek() == TK_COMMA) {
      p.advance();
    } else if (p.peek() == closing) {
      p.advance();
      return true;
    } else {
      return false;
    }
  }
}

// Arguments up to and including the closing token; none when it follows at
// once.  A comma before the closing token adds a final NIL.
bool parse_arguments(Parser& p, u8 closing, MacroList* list, u32* count) {
  *count = 0;
  if (p.peek() == closing) {
    p.advance();
    return true;
  }
  return parse_separated(p, closing, list, count, [closing](Parser& q) { return parse_argument(q, closing); });
}

// After TK_LPAREN: items up to TK_RPAREN; () holds one NIL.
Parsed parse_list(Parser& p) {
  MacroNode* node = p.build ? new_node(NK_LIST) : nullptr;
  for (;;) {
    Parsed a = parse_argument(p, TK_RPAREN);
    if (!a.kind) return fail_freeing(node);
    if (node) list_add(node->items, a.node);
    if (p.peek() == TK_COMMA) {
      p.advance();
    } else if (p.peek() == TK_RPAREN) {
      p.advance();
      return {NK_LIST, node};
    } else {
      return fail_freeing(node);
    }
  }
}

// Expressions separated by commas up to the closing token (consumed).
bool parse_expressions(Parser& p, u8 closing, MacroList* list, u32* count) {
  return parse_separated(p, closing, list, count, parse_expression);
}

// After {|: parameters up to the second bar, then the body up to }.
Parsed parse_block(Parser& p) {
  MacroNode* node = p.build ? new_node(NK_BLOCK) : nullptr;
  if (p.peek() == TK_BAR) {
    p.advance();
  } else {
    for (;;) {
      if (p.peek() != TK_IDENT) return fail_freeing(node);
      if (node) {
        const MacroToken& t = p.current();
        u32 n = t.length < kBlockParamMax ? t.length : kBlockParamMax;
        char* name = mem_strndup(reinterpret_cast<const char*>(t.text), n);
        list_add(node->block.params, name);
        for (u16 i = 0; i + 1 < node->block.params.count; ++i)
          if (std::strcmp(list_name(node->block.params, i), name) == 0) return fail_freeing(node);
      }
      p.advance();
      if (p.peek() == TK_COMMA) {
        p.advance();
      } else if (p.peek() == TK_BAR) {
        p.advance();
        break;
      } else {
        return fail_freeing(node);
      }
    }
  }
  u32 count;
  if (!parse_expressions(p, TK_RBRACE, node ? &node->block.body : nullptr, &count)) return fail_freeing(node);
  return {NK_BLOCK, node};
}

// After TK_LBRACE: a codeblock or an array literal.
Parsed parse_brace(Parser& p) {
  if (p.peek() == TK_BAR) {
    p.advance();
    return parse_block(p);
  }
  MacroNode* node = p.build ? new_node(NK_ARRAY) : nullptr;
  u32 count;
  if (!parse_arguments(p, TK_RBRACE, node ? &node->elements : nullptr, &count)) return fail_freeing(node);
  return {NK_ARRAY, node};
}

bool is_word(const MacroToken& t, const char* word) {
  u32 n = static_cast<u32>(std::strlen(word));
  return t.length == n && std::memcmp(t.text, word, n) == 0;
}

// A name node (NK_NAME, first 58 characters) for the token.
MacroNode* name_node(const MacroToken& t) {
  MacroNode* node = new_node(NK_NAME);
  u32 n = t.length < kMacroNameMax ? t.length : kMacroNameMax;
  node->name = mem_strndup(reinterpret_cast<const char*>(t.text), n);
  return node;
}

// Compiled source calls a built-in only by its full name: an abbreviation
// the table lists (SECOND for SECONDS) may name a function of the program.
bool is_abbreviation(const char* name) {
  const size_t n = std::strlen(name);
  for (const IntrinsicEntry& e : kIntrinsicTable) {
    if (std::strcmp(e.name, name) != 0) continue;
    for (const IntrinsicEntry& longer : kIntrinsicTable)
      if (std::strlen(longer.name) > n && std::strncmp(longer.name, name, n) == 0 && longer.opcode == e.opcode &&
          longer.by_count == e.by_count)
        return true;
    return false;
  }
  return false;
}

// An identifier: a name, a macro name (NK_STRING) when it holds &, and a
// call when ( follows.
Parsed parse_name_or_call(Parser& p, bool after_macro) {
  const MacroToken& t = p.current();
  p.advance();
  if (is_word(t, "IF") && p.peek() != TK_END && p.peek() != TK_LPAREN) return kFail;
  bool macro_name = t.flag != 0;
  MacroNode* node = nullptr;
  if (p.build) {
    if (macro_name) {
      node = new_node(NK_STRING);
      u32 lead = after_macro ? 1 : 0;
      node->str.is_macro_name = 1;
      node->str.compile_it = 1;
      node->str.length = t.length + lead;
      node->str.text = static_cast<char*>(mem_alloc(node->str.length + 1));
      if (lead) node->str.text[0] = '&';
      std::memcpy(node->str.text + lead, t.text, t.length);
      node->str.text[node->str.length] = 0;
    } else {
      node = name_node(t);
    }
  }
  if (after_macro && p.peek() == TK_DOT) p.advance();  // the dot ends the macro name
  if (p.peek() != TK_LPAREN) return {static_cast<u8>(macro_name ? NK_STRING : NK_NAME), node};

  p.advance();
  MacroNode* call = nullptr;
  if (node) {
    call = new_node(NK_CALL);
    if (macro_name) {
      call->call.is_macro_name = node->str.is_macro_name;
      call->call.compile_it = node->str.compile_it;
      call->call.name = node->str.text;
      node->str.text = nullptr;
    } else {
      call->call.name = node->name;
      node->name = nullptr;
    }
    FreeExpression(node);
    if (std::strcmp(call->call.name, "_GET_") == 0) std::memcpy(call->call.name, "__GET", 5);
  }
  u32 count;
  if (!parse_arguments(p, TK_RPAREN, call ? &call->call.args : nullptr, &count)) return fail_freeing(call);
  if (call && !after_macro && !macro_name) {
    const bool accepted = LookupIntrinsic(call->call.name, count, call->call.opcode);
    if (p.compiled && is_abbreviation(call->call.name)) call->call.opcode = 0;  // a name of the program's own
    else if (!accepted) return fail_freeing(call);
  }
  return {NK_CALL, call};
}

Parsed parse_primary(Parser& p, bool after_macro) {
  switch (p.peek()) {
    case TK_NIL:
      p.advance();
      return leaf(p, NK_NIL);
    case TK_NUMBER:
      return after_macro ? kFail : parse_number(p);
    case TK_STRING:
      return after_macro ? kFail : parse_string(p);
    case TK_TRUE:
    case TK_FALSE: {
      if (after_macro) return kFail;
      bool value = p.peek() == TK_TRUE;
      p.advance();
      Parsed r = leaf(p, NK_LOGICAL);
      if (r.node) r.node->logical = value ? 1 : 0;
      return r;
    }
    case TK_IDENT:
      return parse_name_or_call(p, after_macro);
    case TK_LPAREN:
      p.advance();
      return parse_list(p);
    case TK_LBRACE:
      if (after_macro) return kFail;
      p.advance();
      return parse_brace(p);
    default:
      return kFail;
  }
}

// base[i, j][k]...: all indexes of the chain in one NK_INDEX node.
Parsed parse_subscripts(Parser& p, Parsed base) {
  MacroNode* node = nullptr;
  if (p.build) {
    node = new_node(NK_INDEX);
    node->index.base = base.node;
  }
  while (p.peek() == TK_LBRACKET) {
    p.advance();
    u32 count;
    if (!parse_expressions(p, TK_RBRACKET, node ? &node->index.indexes : nullptr, &count)) {
      return fail_freeing(node ? node : base.node);
    }
  }
  return {NK_INDEX, node};
}

// object:message or object:message(arguments).
Parsed parse_send(Parser& p, Parsed object) {
  p.advance();  // the colon
  if (p.peek() != TK_IDENT) return fail_freeing(object.node);
  MacroNode* node = nullptr;
  if (p.build) {
    node = new_node(NK_SEND);
    node->send.object = object.node;
    node->send.message = name_node(p.current());
  }
  p.advance();
  if (p.peek() == TK_LPAREN) {
    p.advance();
    if (node) node->send.has_parens = 1;
    u32 count;
    if (!parse_arguments(p, TK_RPAREN, node ? &node->send.args : nullptr, &count))
      return fail_freeing(node ? node : object.node);
  }
  return {NK_SEND, node};
}

bool alias_left_refused(u8 kind) {
  switch (kind) {
    case NK_NIL: case NK_INT: case NK_DOUBLE: case NK_EMPTYSTR: case NK_STRING: case NK_BLOCK:
    case NK_LOGICAL: case NK_ARRAY: case NK_CALL:
      return true;
    default:
      return false;
  }
}

// alias->name, alias->(expressions), alias->&name.  A chain a->b->c is
// reduced to its last alias, b->c, the workarea the field is read from
// and stored into.
Parsed parse_alias(Parser& p, Parsed alias) {
  p.advance();  // the arrow
  MacroNode* node = nullptr;
  if (p.build) {
    node = new_node(NK_ALIASED);
    MacroNode* a = alias.node;
    if (a->kind == NK_ALIASED) {
      MacroNode* inner = a->aliased.field;
      a->aliased.field = nullptr;
      FreeExpression(a);
      a = inner;
    }
    node->aliased.alias = a;
  }
  switch (p.peek()) {
    case TK_IDENT:
      if (p.tokens[p.pos + 1].kind == TK_LPAREN) return fail_freeing(node ? node : alias.node);
      if (node) node->aliased.field = name_node(p.current());
      p.advance();
      return {NK_ALIASED, node};
    case TK_LPAREN: {
      p.advance();
      MacroNode* list = p.build ? new_node(NK_LIST) : nullptr;
      if (node) {
        node->aliased.paren_form = 1;
        node->aliased.field = list;
      }
      u32 count;
      if (!parse_expressions(p, TK_RPAREN, list ? &list->items : nullptr, &count))
        return fail_freeing(node ? node : alias.node);
      if (node && count == 1) {  // one expression stands alone
        node->aliased.field = list_node(list->items, 0);
        list->items.count = 0;
        FreeExpression(list);
      }
      return {NK_ALIASED, node};
    }
    case TK_MACRO: {
      Parsed field = parse_postfix(p);
      if (!field.kind) return fail_freeing(node ? node : alias.node);
      if (node) {
        node->aliased.macro_form = 1;
        node->aliased.field = field.node;
      }
      return {NK_ALIASED, node};
    }
    default:
      return fail_freeing(node ? node : alias.node);
  }
}

Parsed parse_postfix(Parser& p) {
  bool after_macro = false;
  if (p.peek() == TK_MACRO) {
    p.advance();
    if (p.peek() == TK_END) return kFail;
    after_macro = true;
  }
  Parsed r = parse_primary(p, after_macro);
  if (!r.kind) return kFail;
  if (r.node) r.node->macro = after_macro ? 1 : 0;
  for (;;) {
    switch (p.peek()) {
      case TK_LBRACKET:
        r = parse_subscripts(p, r);
        break;
      case TK_COLON:
        r = parse_send(p, r);
        if (r.kind && p.peek() == TK_ALIAS) return fail_freeing(r.node);
        break;
      case TK_ALIAS:
        if (!p.build && alias_left_refused(r.kind)) return kFail;
        r = parse_alias(p, r);
        break;
      case TK_PREINC:
      case TK_PREDEC:
        if (!p.compiled) return r;
        {
          const u8 kind = p.peek() == TK_PREINC ? NK_POSTINC : NK_POSTDEC;
          p.advance();
          if (p.build) {
            MacroNode* node = new_node(kind);
            node->operand = r.node;
            r = {kind, node};
          } else {
            r = {kind, nullptr};
          }
        }
        break;
      default:
        return r;
    }
    if (!r.kind) return kFail;
  }
}

Parsed unary_node(Parser& p, u8 kind, Parsed operand) {
  if (!p.build) return {kind, nullptr};
  MacroNode* node = new_node(kind);
  node->operand = operand.node;
  return {kind, node};
}

Parsed parse_unary(Parser& p) {
  Nesting nesting(p);
  if (nesting.too_deep()) return kFail;
  u8 t = p.peek();
  if (t == TK_NOT) {
    p.advance();
    Parsed e = parse_expression(p);
    if (!e.kind) return kFail;
    if (!p.build && is_assignment(e.kind)) return kFail;
    // .NOT. binds tighter than .AND. and .OR.: it moves down to the leftmost
    // operand of such a chain.
    if (e.kind != NK_OR && e.kind != NK_AND) return unary_node(p, NK_NOT, e);
    if (p.build) {
      MacroNode* at = e.node;
      while (at->bin.left->kind == NK_OR || at->bin.left->kind == NK_AND) at = at->bin.left;
      MacroNode* wrap = new_node(NK_NOT);
      wrap->operand = at->bin.left;
      at->bin.left = wrap;
    }
    return e;
  }
  if (t == TK_MINUS || t == TK_PLUS) {
    p.advance();
    if (p.peek() == TK_END || p.peek() == TK_NOT) return kFail;
    Parsed e = parse_unary(p);
    if (!e.kind) return kFail;
    return t == TK_MINUS ? unary_node(p, NK_NEGATE, e) : e;
  }
  if (t == TK_PREINC || t == TK_PREDEC) {
    p.advance();
    u8 next = p.peek();
    if (next == TK_END || next == TK_NOT || next == TK_PLUS || next == TK_MINUS) return kFail;
    Parsed e = parse_unary(p);
    if (!e.kind) return kFail;
    return unary_node(p, t == TK_PREINC ? NK_PREINC : NK_PREDEC, e);
  }
  return parse_postfix(p);
}

Parsed parse_expression(Parser& p) {
  Nesting nesting(p);
  if (nesting.too_deep()) return kFail;
  Parsed left = parse_unary(p);
  if (!left.kind) return kFail;
  u8 t = p.peek();
  if (t == TK_NOT) return fail_freeing(left.node);
  if (t < kFirstBinaryToken || t > kLastBinaryToken) return left;
  p.advance();
  u8 next = p.peek();
  if (next == TK_END) return fail_freeing(left.node);
  if (next == TK_NOT && !(t == TK_EQ || (t >= TK_ASSIGN && t <= TK_AND))) return fail_freeing(left.node);
  Parsed right = parse_expression(p);
  if (!right.kind) return fail_freeing(left.node);
  u8 kind = static_cast<u8>(t - 34);
  if (!p.build) return {sinks(kind, right.kind) ? right.kind : kind, nullptr};
  MacroNode* node = new_node(kind);
  node->bin.left = left.node;
  MacroNode* root = restructure(node, right.node);
  return {root->kind, root};
}

bool parse_pass(Parser& p, bool build, MacroNode** root) {
  p.pos = 0;
  p.depth = 0;
  p.build = build;
  Parsed r = parse_expression(p);
  if (!r.kind) return false;
  if (p.peek() != TK_END || !macro_root_accepted(r.kind)) {
    FreeExpression(r.node);
    return false;
  }
  *root = r.node;
  return true;
}

}  // namespace

void FreeExpression(MacroNode* node) {
  if (!node) return;
  switch (node->kind) {
    case NK_NIL: case NK_ZERO: case NK_ONE: case NK_WORD: case NK_INT: case NK_DOUBLE: case NK_EMPTYSTR:
    case NK_LOGICAL:
      break;
    case NK_STRING: mem_free(node->str.text); break;
    case NK_BLOCK:
      free_names(node->block.params);
      free_nodes(node->block.body);
      break;
    case NK_ARRAY: free_nodes(node->elements); break;
    case NK_NAME: case NK_REFNAME: mem_free(node->name); break;
    case NK_INDEX:
      FreeExpression(node->index.base);
      free_nodes(node->index.indexes);
      break;
    case NK_CALL:
      mem_free(node->call.name);
      free_nodes(node->call.args);
      break;
    case NK_LIST: free_nodes(node->items); break;
    case NK_SEND:
      FreeExpression(node->send.object);
      FreeExpression(node->send.message);
      free_nodes(node->send.args);
      break;
    case NK_ALIASED:
      FreeExpression(node->aliased.alias);
      FreeExpression(node->aliased.field);
      break;
    case NK_NOT: case NK_NEGATE: case NK_PREINC: case NK_PREDEC: case NK_POSTINC: case NK_POSTDEC:
      FreeExpression(node->operand);
      break;
    default:
      if (is_binary(node->kind)) {
        FreeExpression(node->bin.left);
        FreeExpression(node->bin.right);
      } else {  // 19, 20 and anything outside 1 to 47: only the node itself
        char line[64];
        platform::wsprintfA(line, "FreeExpression() de tipo: %ld", static_cast<i32>(node->kind));
        error_output_text(line);
      }
      break;
  }
  mem_free(node);
}

bool macro_root_accepted(u8 kind) {
  return (kind >= NK_NIL && kind <= NK_NAME) || kind == NK_INDEX || kind == NK_CALL || kind == NK_LIST ||
         kind == NK_ALIASED || kind == NK_OR || kind == NK_AND || kind == NK_NOT ||
         (kind >= NK_EXACTEQ && kind <= NK_NEGATE);
}

bool parse_source_expression(const MacroToken* tokens, u32& pos, MacroNode*& out, u32& furthest) {
  out = nullptr;
  Parser p{tokens, pos, false, 0};
  p.compiled = true;
  p.furthest = pos;
  Parsed r = parse_expression(p);
  furthest = p.furthest;
  if (!r.kind) return false;
  const u32 end = p.pos;
  p.pos = pos;
  p.depth = 0;
  p.build = true;
  r = parse_expression(p);
  if (!r.kind) return false;
  out = r.node;
  pos = end;
  return true;
}

bool macro_parse(const u8* text, u32 length, MacroTree& out, u16& error_subcode) {
  out.root = nullptr;
  bool ok = Tokenize(text, length);
  if (ok) {
    Parser p{macro_tokens.tokens, 0, false, 0};
    MacroNode* unused = nullptr;
    ok = parse_pass(p, false, &unused) && parse_pass(p, true, &out.root);
  }
  ReleaseTokens();
  if (!ok) error_subcode = kMacroSyntaxSubcode;
  return ok;
}

}  // namespace xbr
