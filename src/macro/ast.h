// The expression tree of the macro compiler: what the parser builds from the
// tokens of one text and the code generator walks to emit p-code.
//
// Every node begins with its kind (NK_*) and its macro flag (1 when the
// construct was written after the & operator).  The payload that follows
// depends on the kind; the comment on each member of the union names the
// kinds that use it.  A node owns its strings, its lists and its children;
// FreeExpression releases a whole tree.  All memory comes from the tracked
// allocator.
//
// Names are kept as text (upper case, at most 58 characters; block
// parameters at most 57): the code generator turns them into DynSymbols with
// find_or_create when it emits them.
//
// Shapes the parser guarantees beyond the plain grammar:
//   - an alias chain a->b->c is reduced while parsing to its last alias,
//     b->c (the workarea that holds the field), so reading and storing
//     through a chain agree; the reduced-away alias is not evaluated;
//   - the macro form alias->&name keeps in `aliased.field` the node written
//     after the & (its macro flag set): an NK_NAME for alias->&name, an
//     NK_LIST for alias->&(expression), and whatever postfix form followed.
#pragma once

#include "core/types.h"

namespace xbr {

enum NodeKind : u8 {
  NK_NIL = 1,
  NK_ZERO = 2,
  NK_ONE = 3,
  NK_WORD = 4,       // 2 to 9999
  NK_INT = 5,        // 10000 to 32767
  NK_DOUBLE = 6,
  NK_EMPTYSTR = 7,
  NK_STRING = 8,
  NK_BLOCK = 9,
  NK_LOGICAL = 10,
  NK_ARRAY = 11,
  NK_NAME = 12,
  NK_REFNAME = 13,   // an argument written @name
  NK_INDEX = 14,
  NK_CALL = 15,
  NK_LIST = 16,      // a parenthesised list
  NK_SEND = 17,
  NK_ALIASED = 18,
  // 19 and 20 are never built.
  NK_ASSIGN = 21,    // :=
  NK_PLUSASSIGN = 22,
  NK_MINUSASSIGN = 23,
  NK_MULTASSIGN = 24,
  NK_DIVASSIGN = 25,
  NK_MODASSIGN = 26,
  NK_POWASSIGN = 27,
  NK_OR = 28,
  NK_AND = 29,
  NK_NOT = 30,
  NK_EQ = 31,        // =
  NK_EXACTEQ = 32,   // ==
  NK_LT = 33,
  NK_GT = 34,
  NK_LE = 35,
  NK_GE = 36,
  NK_NE = 37,
  NK_CONTAINS = 38,  // $
  NK_PLUS = 39,
  NK_MINUS = 40,
  NK_MULT = 41,
  NK_DIV = 42,
  NK_MOD = 43,
  NK_POWER = 44,
  NK_NEGATE = 45,
  NK_PREINC = 46,
  NK_PREDEC = 47,
  // Built only for compiled source (the .prg compiler), never for a macro.
  NK_POSTINC = 48,   // x++
  NK_POSTDEC = 49,   // x--
};

struct MacroNode;

// A growable array of pointers: nodes, or (the parameters of a block)
// zero-terminated names.  Starts with room for 4 and grows by 4.
struct MacroList {
  void** items;
  u16 count;
  u16 capacity;
};

inline MacroNode* list_node(const MacroList& list, u16 i) { return static_cast<MacroNode*>(list.items[i]); }
inline const char* list_name(const MacroList& list, u16 i) { return static_cast<const char*>(list.items[i]); }

struct MacroDouble {    // NK_DOUBLE
  double value;
  u8 width;
  u8 decimals;
};

struct MacroString {    // NK_STRING
  u8 is_macro_name;     // 1: an identifier holding & (its text names what to compile)
  u8 compile_it;        // 1: the generator follows the text with MACROPUSH
  u32 length;           // characters of text, not counting the zero
  char* text;           // owned, zero-terminated; no delimiters
};

struct MacroBlock {     // NK_BLOCK
  MacroList params;     // owned names, at most 57 characters each
  MacroList body;       // one or more expression nodes
};

struct MacroIndex {     // NK_INDEX: a[i][j] and a[i, j] give the same node
  MacroNode* base;
  MacroList indexes;    // at least one
};

struct MacroCall {      // NK_CALL
  u8 is_macro_name;     // kept from the NK_STRING the call was made from,
  u8 compile_it;        //   0 for a plain name
  u8 opcode;            // intrinsic opcode; 0 = call by name
  char* name;           // owned; "_GET_" is already "__GET"
  MacroList args;       // empty arguments are NK_NIL nodes
};

struct MacroSend {      // NK_SEND
  u8 has_parens;        // 1 when the message was written with ( )
  MacroNode* object;
  MacroNode* message;   // an NK_NAME node
  MacroList args;
};

struct MacroAliased {   // NK_ALIASED
  u8 paren_form;        // alias->(expression, ...): field is that expression or an NK_LIST
  u8 macro_form;        // alias->&...: field is the node written after the &
  MacroNode* alias;
  MacroNode* field;     // an NK_NAME in the plain form
};

struct MacroBinary {    // 21 to 29 and 31 to 44
  MacroNode* left;
  MacroNode* right;
};

struct MacroNode {
  u8 kind;              // NodeKind
  u8 macro;             // 1 when written after &
  union {
    u16 word;           // NK_WORD
    i16 integer;        // NK_INT
    u16 logical;        // NK_LOGICAL: 1 true, 0 false
    MacroDouble dbl;    // NK_DOUBLE
    MacroString str;    // NK_STRING
    MacroBlock block;   // NK_BLOCK
    MacroList elements; // NK_ARRAY
    char* name;         // NK_NAME, NK_REFNAME: owned, upper case, <= 58 characters
    MacroIndex index;   // NK_INDEX
    MacroCall call;     // NK_CALL
    MacroList items;    // NK_LIST
    MacroSend send;     // NK_SEND
    MacroAliased aliased;  // NK_ALIASED
    MacroBinary bin;    // NK_ASSIGN..NK_AND, NK_EQ..NK_POWER
    MacroNode* operand; // NK_NOT, NK_NEGATE, NK_PREINC, NK_PREDEC, NK_POSTINC, NK_POSTDEC
  };
};

inline bool is_assignment(u8 kind) { return kind >= NK_ASSIGN && kind <= NK_POWASSIGN; }
inline bool is_binary(u8 kind) { return (kind >= NK_ASSIGN && kind <= NK_AND) || (kind >= NK_EQ && kind <= NK_POWER); }

// The result of a successful parse: the root, owned by the caller, who
// releases it with FreeExpression.
struct MacroTree {
  MacroNode* root;
};

// Releases a tree recursively by kind (null is allowed).  A node of a kind
// outside 1 to 47 is reported on the error output and released alone.
void FreeExpression(MacroNode* node);

}  // namespace xbr
