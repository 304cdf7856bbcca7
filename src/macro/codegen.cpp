// The macro code generator and MacroCompile.
//
// Each node kind has one emission rule; a rule that fails makes its node and
// the whole compilation fail.  Jumps, codeblock lengths and the 65,535-byte
// limit are checked here, so no text can produce code whose operands do not
// reach their targets.
#include "macro/codegen.h"

#include <cstring>

#include "core/memory.h"
#include "core/symbols.h"
#include "console/error_output.h"
#include "macro/parser.h"
#include "core/opcodes.h"

namespace xbr {

u8 MacroStoreMode = 0;
// Points at the innermost block only, so parameter_of does not search enclosing blocks. push_block
// and store_block put the previous value back even when generation fails.
const MacroNode* MacroBlockContext = nullptr;
const CodegenTarget* MacroTarget = nullptr;

// Resetting the whole struct also clears the overflow mark, so the buffer can be used again and a
// second call finds a null pointer and frees nothing.
void code_free(CodeBuffer& code) {
  if (code.bytes) mem_free(code.bytes);
  code = CodeBuffer{};
}

namespace {

// PUSHSTR stores its length in one byte, which is why a piece cannot be longer.
constexpr u32 kPieceLength = 255;    // the longest text one PUSHSTR carries
constexpr u32 kMessageLength = 57;   // characters of a message name kept

// Room for n more bytes, or the overflow mark.
bool reserve(CodeBuffer& c, u32 n) {
  // The mark is sticky: after one refusal even a shorter emission that would fit is refused, so
  // code never goes on past a gap. The limit is inclusive: at length 65,530 five more bytes fit
  // and six do not.
  if (c.overflow || c.length + n > kMacroCodeLimit) {
    c.overflow = true;
    return false;
  }
  if (c.length + n > c.capacity) {
    // Doubling once may not be enough for a long piece. With length 60, capacity 64 and n = 258,
    // 318 bytes are needed, so capacity goes from 64 through 128 and 256 to 512.
    u32 capacity = c.capacity ? c.capacity * 2 : 64;
    while (capacity < c.length + n) capacity *= 2;
    // Growing may move the bytes. Code that patches an operand later therefore keeps offsets, as
    // push_block does with p, and takes pointers only after reserve.
    c.bytes = static_cast<u8*>(c.bytes ? mem_realloc(c.bytes, capacity) : mem_alloc(capacity));
    c.capacity = capacity;
  }
  return true;
}

bool emit(CodeBuffer& c, u8 op) {
  if (!reserve(c, 1)) return false;
  c.bytes[c.length++] = op;
  return true;
}

bool emit_u16(CodeBuffer& c, u8 op, u16 v) {
  // Opcode and operand are reserved together, so a refusal leaves no half instruction behind.
  if (!reserve(c, 3)) return false;
  c.bytes[c.length] = op;
  store_u16(c.bytes + c.length + 1, v);
  c.length += 3;
  return true;
}

// The SYM form of a _P instruction, for compiled source.
u8 module_form(u8 op) {
  // Each _P opcode given to emit_symbol needs a case here. Through the default it would keep the
  // opcode that expects a 4-byte handle while emit_symbol writes a 2-byte index after it.
  switch (op) {
    case OP_POPFIELD_P: return OP_POPFIELD;
    case OP_POPMEMVAR_P: return OP_POPMEMVAR;
    case OP_POPALIASFIELD_P: return OP_POPALIASFIELD;
    case OP_PUSHALIAS_P: return OP_PUSHALIAS;
    case OP_PUSHFIELD_P: return OP_PUSHFIELD;
    case OP_PUSHMEMVAR_P: return OP_PUSHMEMVAR;
    case OP_PUSHMEMVARREF_P: return OP_PUSHMEMVARREF;
    case OP_PUSHALIASFIELD_P: return OP_PUSHALIASFIELD;
    case OP_PUSHVARIABLE_P: return OP_PUSHVARIABLE;
    case OP_PUSHSYM_P: return OP_PUSHSYM;
    case OP_PUSHSYMNIL_P: return OP_PUSHSYMNIL;
    default: return op;
  }
}

bool emit_symbol(CodeBuffer& c, u8 op, const char* name) {
  if (MacroTarget) {
    const u16 index = MacroTarget->symbol(MacroTarget->context, name);
    // Index 0 means the module has no room for the name and fails the compilation. The instruction
    // takes 3 bytes here, against 5 in the handle form below.
    return index && emit_u16(c, module_form(op), index);
  }
  // Room is checked before the lookup, so a refused emission does not create a symbol.
  if (!reserve(c, 5)) return false;
  const DynSymbol* sym = find_or_create(name);
  c.bytes[c.length] = op;
  store_u32(c.bytes + c.length + 1, sym->handle);
  c.length += 5;
  return true;
}

// PUSHSTR of n ≤ 255 characters.
bool emit_pushstr(CodeBuffer& c, const char* text, u32 n) {
  // The three extra bytes are the opcode, the length and a closing zero: AB becomes OP_PUSHSTR, 2,
  // A, B, 0. asks_for_itself in the evaluator reads this exact layout, so both must change
  // together.
  if (!reserve(c, n + 3)) return false;
  u8* p = c.bytes + c.length;
  p[0] = OP_PUSHSTR;
  p[1] = static_cast<u8>(n);
  // memcpy requires valid pointers even for zero bytes, so an empty text skips it.
  if (n) std::memcpy(p + 2, text, n);
  p[n + 2] = 0;
  c.length += n + 3;
  return true;
}

// A text of any length: one PUSHSTR, or 255-character pieces joined by PLUS.
bool emit_text(CodeBuffer& c, const char* text, u32 n) {
  if (n <= kPieceLength) return emit_pushstr(c, text, n);
  if (!emit_pushstr(c, text, kPieceLength)) return false;
  // Each PLUS follows its piece at once, so no more than two of these strings lie on the stack
  // together. A text of 600 characters gives pieces of 255, 255 and 90 with a PLUS after the
  // second and the third.
  for (u32 at = kPieceLength; at < n; at += kPieceLength) {
    const u32 piece = n - at < kPieceLength ? n - at : kPieceLength;
    if (!emit_pushstr(c, text + at, piece) || !emit(c, OP_PLUS)) return false;
  }
  return true;
}

bool emit_cstring(CodeBuffer& c, const char* text) {
  return emit_text(c, text, static_cast<u32>(std::strlen(text)));
}

// The symbol of a message (first 57 characters), with a prefix for setters.
bool emit_message(CodeBuffer& c, const char* prefix, const char* message) {
  char name[kNameMax + 1];
  const u32 p = static_cast<u32>(std::strlen(prefix));
  // The callers pass an empty prefix or an underscore, so the longest result is 58 characters.
  // kNameMax must be at least 58 for that and the closing zero to fit in name.
  const u32 n = static_cast<u32>(strnlen(message, kMessageLength));
  std::memcpy(name, prefix, p);
  std::memcpy(name + p, message, n);
  name[p + n] = 0;
  return emit_symbol(c, OP_PUSHSYM_P, name);
}

// Position (1-based) of a name among the current block's parameters, 0 when
// it is none of them.
u16 parameter_of(const char* name) {
  if (!MacroBlockContext) return 0;
  const MacroList& params = MacroBlockContext->block.params;
  for (u16 k = 0; k < params.count; ++k) {
    // In {|a, b| b} the name b answers 2, which becomes PUSHLOCAL 2. The first match wins if a
    // name is repeated, and the comparison is case-sensitive, so both names must already be in the
    // same case.
    if (std::strcmp(list_name(params, k), name) == 0) return static_cast<u16>(k + 1);
  }
  return 0;
}

// These kinds fit a 16-bit operand, so indexing can carry them inside the instruction, and as an
// alias they are pushed as a workarea number.
bool is_small_constant(const MacroNode* n) {
  return n->kind == NK_ZERO || n->kind == NK_ONE || n->kind == NK_WORD;
}
// Call it only after is_small_constant has said yes; for another kind the result has no meaning.
u16 constant_of(const MacroNode* n) {
  return n->kind == NK_ZERO ? 0 : n->kind == NK_ONE ? 1 : n->word;
}

bool name_is(const MacroNode* n, const char* const* names) {
  for (; *names; ++names) {
    if (std::strcmp(n->name, *names) == 0) return true;
  }
  return false;
}

// The read lists hold more spellings than the store lists. MEMVAR->x is read as a memvar, but as a
// store target MEMVAR matches neither store list and is handled as a workarea alias.
const char* const kMemvarAliasesRead[] = {"M", "MEMV", "MEMVA", "MEMVAR", nullptr};
const char* const kFieldAliasesRead[] = {"_FIE", "_FIEL", "_FIELD", "FIEL", "FIELD", nullptr};
const char* const kMemvarAliasesStore[] = {"M", nullptr};
const char* const kFieldAliasesStore[] = {"_FIELD", "FIELD", nullptr};

// A name pushed by the NK_NAME rule, whatever its macro flag.
bool push_plain_name(CodeBuffer& c, const char* name) {
  // Parameters are tried first, so a block parameter hides a variable of the same name in macros
  // and in compiled source alike.
  if (u16 k = parameter_of(name)) return emit_u16(c, OP_PUSHLOCAL, k);
  if (MacroTarget) return MacroTarget->name(MacroTarget->context, c, name, NAME_PUSH);
  return emit_symbol(c, OP_PUSHVARIABLE_P, name);
}

bool push_list(CodeBuffer& c, const MacroList& list, u8 separator) {
  // Separator 0 keeps all values, as arguments and array elements need. With OP_POP each value but
  // the last is dropped, so (a, b, c) leaves c. An empty list emits nothing and succeeds.
  for (u16 i = 0; i < list.count; ++i) {
    if (i && separator && !emit(c, separator)) return false;
    if (!PushExpression(c, list_node(list, i))) return false;
  }
  return true;
}

bool push_string(CodeBuffer& c, const MacroNode* n) {
  const MacroString& s = n->str;
  if (s.length > kPieceLength) return emit_text(c, s.text, s.length);
  if (!emit_pushstr(c, s.text, s.length)) return false;
  // A macro name with compile_it set is handed to MACROPUSH; without it the text itself stays as
  // the value.
  if (s.is_macro_name) return !s.compile_it || emit(c, OP_MACROPUSH);
  if (std::memchr(s.text, '&', s.length)) return emit(c, OP_MACROTEXT);
  return true;
}

bool push_block(CodeBuffer& c, const MacroNode* n) {
  const MacroNode* saved = MacroBlockContext;
  MacroBlockContext = n;
  if (MacroTarget) MacroTarget->block_begin(MacroTarget->context, n);
  // Remembers where PUSHBLOCK starts; its length operand at p + 1 stays 0 until the body has been
  // generated.
  const u32 p = c.length;
  const u16 params = n->block.params.count;
  // FRAME carries the parameter count in one byte, so a block with more than 255 parameters fails.
  bool ok = params <= 255 && emit_u16(c, OP_PUSHBLOCK, 0);
  if (ok && params) {
    ok = reserve(c, 3);
    if (ok) {
      c.bytes[c.length] = OP_FRAME;
      c.bytes[c.length + 1] = static_cast<u8>(params);
      c.bytes[c.length + 2] = 0;
      c.length += 3;
    }
  }
  ok = ok && push_list(c, n->block.body, OP_POP) && emit(c, OP_ENDBLOCK);
  // The length counts what follows the 3-byte PUSHBLOCK, ENDBLOCK included. For {|x| x} that is
  // FRAME (3), PUSHLOCAL (3) and ENDBLOCK (1), so 7 is stored.
  if (ok) store_u16(c.bytes + p + 1, static_cast<u16>(c.length - p - 3));
  // block_end stands before the && so that it runs even after a failure and every block_begin gets
  // its partner. With the operands swapped, a failed body would leave the target inside the block.
  if (MacroTarget) ok = MacroTarget->block_end(MacroTarget->context, c, n) && ok;
  MacroBlockContext = saved;
  return ok;
}

// A forward displacement from the byte after its operand at `operand_end`
// to `target`, written at operand_end - 2.
bool patch_jump(CodeBuffer& c, u32 operand_end, u32 target) {
  // The subtraction is unsigned: a target before operand_end wraps to a huge number and is refused
  // by the same test as a jump that is too long.
  const u32 d = target - operand_end;
  if (d > 32767) return false;
  store_u16(c.bytes + operand_end - 2, static_cast<u16>(d));
  return true;
}

bool push_iif(CodeBuffer& c, const MacroList& args) {
  if (args.count != 3) return false;
  // The displacement is written as 0 and patched once the branches are in place. Only the chosen
  // branch runs, so the code still leaves one value.
  if (!PushExpression(c, list_node(args, 0)) || !emit_u16(c, OP_JUMPFALSE, 0)) return false;
  const u32 after_jumpfalse = c.length;
  if (!PushExpression(c, list_node(args, 1)) || !emit_u16(c, OP_JUMP, 0)) return false;
  const u32 after_jump = c.length;
  if (!PushExpression(c, list_node(args, 2))) return false;
  // For IIF(a, 1, 0) in a macro with a memvar a, the name takes bytes 0-4, JUMPFALSE 5-7, ONE 8,
  // JUMP 9-11 and ZERO 12. JUMPFALSE gets 12 - 8 = 4 and JUMP gets 13 - 12 = 1.
  return patch_jump(c, after_jumpfalse, after_jump) && patch_jump(c, after_jump, c.length);
}

bool push_call(CodeBuffer& c, const MacroNode* n) {
  const MacroCall& call = n->call;
  if (call.opcode == OP_EVALBLOCK) {
    // The first argument is the block itself and is not counted in the operand: three arguments
    // give EVALBLOCK 2. With none, the count minus one would wrap to 65,535.
    if (call.args.count == 0) return false;
    return emit_symbol(c, OP_PUSHSYM_P, "EVAL") && push_list(c, call.args, 0) &&
           emit_u16(c, OP_EVALBLOCK, static_cast<u16>(call.args.count - 1));
  }
  if (call.opcode) {
    // The instruction carries no argument count, so the number of arguments must already suit the
    // opcode when the node arrives here.
    if (!push_list(c, call.args, 0) || !emit(c, call.opcode)) return false;
    // BREAK leaves nothing; compiled code keeps the stack of the expression
    // balanced with a value that is never reached.
    return !(MacroTarget && call.opcode == OP_BREAK) || emit(c, OP_PUSHNIL);
  }
  // The macro flag is tested first because a function named through & is known only at run time,
  // even if the name after the & is IF.
  if (!n->macro && (std::strcmp(call.name, "IF") == 0 || std::strcmp(call.name, "IIF") == 0)) {
    return push_iif(c, call.args);
  }
  // The three ways of naming the function must leave the same stack for the one FUNCTION
  // instruction that follows the arguments.
  if (call.is_macro_name) {
    if (!emit_cstring(c, call.name) || !emit(c, OP_MACROSYM) || !emit(c, OP_PUSHNIL)) return false;
  } else if (MacroTarget && n->macro) {  // &name(...): the value of name names the function
    if (!push_plain_name(c, call.name) || !emit(c, OP_MACROSYM) || !emit(c, OP_PUSHNIL)) return false;
  } else if (!emit_symbol(c, OP_PUSHSYMNIL_P, call.name)) {
    return false;
  }
  // FUNCTION must stay the last three bytes of a call by name, because StatementExpression
  // overwrites its opcode in place.
  return push_list(c, call.args, 0) && emit_u16(c, OP_FUNCTION, call.args.count);
}

bool push_index(CodeBuffer& c, const MacroNode* n, bool all) {
  if (!PushExpression(c, n->index.base)) return false;
  const u16 count = n->index.indexes.count;
  // A store leaves out the last index, which StoreExpression then gives to ARRAYPUT or ARRAYPUTK.
  // Reading a[1][2] walks both indexes; storing into it walks only the first.
  for (u16 i = 0; i < count - (all ? 0 : 1); ++i) {
    const MacroNode* ix = list_node(n->index.indexes, i);
    if (is_small_constant(ix)) {
      if (!emit_u16(c, OP_ARRAYATK, constant_of(ix))) return false;
    } else if (!PushExpression(c, ix) || !emit(c, OP_ARRAYAT)) {
      return false;
    }
  }
  return true;
}

bool push_send(CodeBuffer& c, const MacroNode* n) {
  // The order is message symbol, receiver, arguments, SEND. assign builds setter sends in the same
  // order.
  return emit_message(c, "", n->send.message->name) && PushExpression(c, n->send.object) &&
         push_list(c, n->send.args, 0) && emit_u16(c, OP_SEND, n->send.args.count);
}

// How an alias part resolved.
enum AliasKind { ALIAS_AREA, ALIAS_DYNAMIC, ALIAS_MEMVAR, ALIAS_FIELD };

// The text naming the field of the macro form alias->&...: the value of the
// node written after the &, computed when the code runs.
bool push_macro_field(CodeBuffer& c, const MacroNode* f) {
  switch (f->kind) {
    case NK_NAME:
      return push_plain_name(c, f->name);
    case NK_LIST:
      return push_list(c, f->items, OP_POP);
    case NK_STRING:
      // The text itself is wanted as the field's name. push_string could add MACROPUSH, which
      // would replace the name by a value.
      if (f->str.is_macro_name) return emit_text(c, f->str.text, f->str.length) && emit(c, OP_MACROTEXT);
      return PushExpression(c, f);
    default:
      return PushExpression(c, f);
  }
}

// The text naming the workarea of an alias written &name: in compiled code
// the value of the variable name, in a macro the name itself (the text has
// been substituted already).
bool push_alias_text(CodeBuffer& c, const MacroNode* a) {
  if (MacroTarget && a->macro) return push_plain_name(c, a->name);
  return emit_cstring(c, a->name);
}

// The alias of the macro form, pushed as something MACROPUSHALIASED and
// MACROPOPALIASED accept: a workarea number, or a text naming the alias.
bool push_macro_alias(CodeBuffer& c, const MacroNode* a) {
  if (is_small_constant(a) || a->kind == NK_LIST) return PushExpression(c, a);
  if (a->kind != NK_NAME) return false;
  if (!push_alias_text(c, a)) return false;
  // In CUST->&f the alias is plain, so the text CUST is enough; MACROALIAS is added only when the
  // alias itself was written with an &.
  return !a->macro || emit(c, OP_MACROALIAS);
}

bool push_aliased(CodeBuffer& c, const MacroNode* n) {
  const MacroAliased& al = n->aliased;
  // A macro form with parentheses is not handled here: it goes on to the workarea selection below,
  // like other parenthesised forms.
  if (al.macro_form && !al.paren_form) {
    return push_macro_alias(c, al.alias) && push_macro_field(c, al.field) && emit(c, OP_MACROPUSHALIASED);
  }
  const MacroNode* a = al.alias;
  AliasKind kind = ALIAS_AREA;
  if (is_small_constant(a)) {
    if (!PushExpression(c, a)) return false;
  } else if (a->kind == NK_NAME) {
    // In the parenthesised form the alias has to select a workarea, so M->(x) takes M as an alias
    // name. Without parentheses nothing is pushed for M or FIELD, since the final instruction says
    // where to look.
    if (!al.paren_form && name_is(a, kMemvarAliasesRead)) {
      kind = ALIAS_MEMVAR;
    } else if (!al.paren_form && name_is(a, kFieldAliasesRead)) {
      kind = ALIAS_FIELD;
    } else if (a->macro) {
      if (!push_alias_text(c, a) || !emit(c, OP_MACROALIAS)) return false;
      kind = ALIAS_DYNAMIC;
    } else if (!emit_symbol(c, OP_PUSHALIAS_P, a->name)) {
      return false;
    }
  } else if (a->kind == NK_LIST) {
    if (!PushExpression(c, a)) return false;
    kind = ALIAS_DYNAMIC;
  } else {
    return false;
  }

  if (al.paren_form) {
    // The expression runs between ALIASSELECT and ALIASRESTORE, so both must be emitted around it
    // on the path that succeeds.
    if (!emit(c, OP_ALIASSELECT)) return false;
    const MacroNode* f = al.field;
    if (!(f->kind == NK_NAME ? push_plain_name(c, f->name) : PushExpression(c, f))) return false;
    return emit(c, OP_ALIASRESTORE);
  }
  if (al.field->kind != NK_NAME) return false;
  const char* field = al.field->name;
  switch (kind) {
    // The alias is a value known only at run time, so the field travels as text beside it instead
    // of as a symbol.
    case ALIAS_DYNAMIC:
      return emit_cstring(c, field) && emit(c, OP_MACROPUSHALIASED);
    case ALIAS_MEMVAR:
      return emit_symbol(c, OP_PUSHMEMVAR_P, field);
    case ALIAS_FIELD:
      return emit_symbol(c, OP_PUSHFIELD_P, field);
    default:
      return emit_symbol(c, OP_PUSHALIASFIELD_P, field);
  }
}

bool store_aliased(CodeBuffer& c, const MacroNode* n) {
  // The parenthesised form yields the result of an expression, which is not a place to store into.
  if (n->aliased.paren_form) return false;
  // a->b->c stores into b->c.
  const MacroNode* a = n->aliased.alias;
  while (a->kind == NK_ALIASED) a = a->aliased.field;
  if (n->aliased.macro_form) {
    return push_macro_alias(c, a) && push_macro_field(c, n->aliased.field) && emit(c, OP_MACROPOPALIASED);
  }
  AliasKind kind = ALIAS_AREA;
  if (is_small_constant(a)) {
    if (!PushExpression(c, a)) return false;
  } else if (a->kind == NK_LIST) {
    if (!PushExpression(c, a)) return false;
    kind = ALIAS_DYNAMIC;
  } else if (a->kind == NK_NAME) {
    if (name_is(a, kMemvarAliasesStore)) {
      kind = ALIAS_MEMVAR;
    } else if (name_is(a, kFieldAliasesStore)) {
      kind = ALIAS_FIELD;
    } else if (a->macro) {
      if (!push_alias_text(c, a) || !emit(c, OP_MACROALIAS)) return false;
      kind = ALIAS_DYNAMIC;
    } else if (!emit_symbol(c, OP_PUSHALIAS_P, a->name)) {
      return false;
    }
  } else {
    return false;
  }
  if (n->aliased.field->kind != NK_NAME) return false;
  const char* field = n->aliased.field->name;
  switch (kind) {
    case ALIAS_DYNAMIC:
      return emit_cstring(c, field) && emit(c, OP_MACROPOPALIASED);
    case ALIAS_MEMVAR:
      return emit_symbol(c, OP_POPMEMVAR_P, field);
    case ALIAS_FIELD:
      return emit_symbol(c, OP_POPFIELD_P, field);
    default:
      return emit_symbol(c, OP_POPALIASFIELD_P, field);
  }
}

// Answers 0 for plain := as well, so callers test for NK_ASSIGN before they emit the result.
u8 compound_opcode(u8 kind) {
  switch (kind) {
    case NK_PLUSASSIGN: return OP_PLUS;
    case NK_MINUSASSIGN: return OP_MINUS;
    case NK_MULTASSIGN: return OP_MULT;
    case NK_DIVASSIGN: return OP_DIV;
    case NK_MODASSIGN: return OP_MOD;
    case NK_POWASSIGN: return OP_POWER;
    default: return 0;
  }
}

// target := value (or a compound form); `push_value` emits the value.
template <typename PushValue>
bool assign(CodeBuffer& c, u8 kind, const MacroNode* target, PushValue push_value) {
  const bool send = target->kind == NK_SEND;
  if (send) {
    // With parentheses the send is a method call, which cannot be assigned to.
    if (target->send.has_parens) return false;
    if (!emit_message(c, "_", target->send.message->name) || !PushExpression(c, target->send.object)) return false;
  }
  // A compound form generates the target twice, once to read and once to store. In a[f()] += 1 the
  // function f therefore runs twice.
  if (kind != NK_ASSIGN && !PushExpression(c, target)) return false;
  if (!push_value()) return false;
  if (kind != NK_ASSIGN && !emit(c, compound_opcode(kind))) return false;
  // The result of the setter send serves as the value of the assignment, so no DUP is needed.
  if (send) return emit_u16(c, OP_SEND, 1);
  // StoreExpression pops one copy and the other remains as the value of the expression.
  return emit(c, OP_DUP) && StoreExpression(c, target);
}

// Every kind that is_binary accepts needs a case here, because PushExpression emits the answer
// without testing it for 0.
u8 binary_opcode(u8 kind) {
  switch (kind) {
    case NK_OR: return OP_OR;
    case NK_AND: return OP_AND;
    case NK_EQ: return OP_EQ;
    case NK_EXACTEQ: return OP_EXACTEQ;
    case NK_LT: return OP_LT;
    case NK_GT: return OP_GT;
    case NK_LE: return OP_LE;
    case NK_GE: return OP_GE;
    case NK_NE: return OP_NE;
    case NK_CONTAINS: return OP_CONTAINS;
    case NK_PLUS: return OP_PLUS;
    case NK_MINUS: return OP_MINUS;
    case NK_MULT: return OP_MULT;
    case NK_DIV: return OP_DIV;
    case NK_MOD: return OP_MOD;
    case NK_POWER: return OP_POWER;
    default: return 0;
  }
}

// Compiled .AND. and .OR.: the right operand runs only when the left one
// does not decide.
bool push_short_circuit(CodeBuffer& c, const MacroNode* n) {
  // No AND or OR follows the right operand, so the jump instruction has to keep the left value
  // when it jumps and drop it when it does not. For .T. .AND. .F. the displacement is 1, the size
  // of the skipped FALSE.
  if (!PushExpression(c, n->bin.left) || !emit_u16(c, n->kind == NK_AND ? OP_ANDJUMP : OP_ORJUMP, 0)) return false;
  const u32 after = c.length;
  return PushExpression(c, n->bin.right) && patch_jump(c, after, c.length);
}

// ++x, --x, x++, x-- in compiled code; `keep` leaves the expression's value.
bool increment(CodeBuffer& c, const MacroNode* n, bool keep) {
  const bool pre = n->kind == NK_PREINC || n->kind == NK_PREDEC;
  const u8 op = (n->kind == NK_PREINC || n->kind == NK_POSTINC) ? OP_INC : OP_DEC;
  if (!PushExpression(c, n->operand)) return false;
  // The place of DUP decides which value is kept. With x at 5, x++ copies before INC and leaves 5,
  // while ++x copies after it and leaves 6; both store 6.
  if (keep && !pre && !emit(c, OP_DUP)) return false;
  if (!emit(c, op)) return false;
  if (keep && pre && !emit(c, OP_DUP)) return false;
  return StoreExpression(c, n->operand);
}

}  // namespace

bool PushExpression(CodeBuffer& c, const MacroNode* n) {
  switch (n->kind) {
    case NK_NIL: return emit(c, OP_PUSHNIL);
    case NK_ZERO: return emit(c, OP_ZERO);
    case NK_ONE: return emit(c, OP_ONE);
    case NK_WORD: return emit_u16(c, OP_PUSHWORD, n->word);
    case NK_INT: return emit_u16(c, OP_PUSHINT, static_cast<u16>(n->integer));
    case NK_DOUBLE:
      // One opcode byte, width, decimals and the 8 bytes of the number make 11.
      if (!reserve(c, 11)) return false;
      c.bytes[c.length] = OP_PUSHDOUBLE;
      c.bytes[c.length + 1] = n->dbl.width;
      c.bytes[c.length + 2] = n->dbl.decimals;
      store_f64(c.bytes + c.length + 3, n->dbl.value);
      c.length += 11;
      return true;
    case NK_EMPTYSTR: return emit(c, OP_PUSHEMPTYSTR);
    case NK_STRING: return push_string(c, n);
    case NK_BLOCK: return push_block(c, n);
    case NK_LOGICAL: return emit(c, n->logical == 1 ? OP_TRUE : OP_FALSE);
    case NK_ARRAY: return push_list(c, n->elements, 0) && emit_u16(c, OP_ARRAYGEN, n->elements.count);
    case NK_NAME:
      // Compiled source pushes the variable's value and lets MACROPUSH compile it at run time. In
      // a macro the flag makes no difference here.
      if (MacroTarget && n->macro) return push_plain_name(c, n->name) && emit(c, OP_MACROPUSH);
      return push_plain_name(c, n->name);
    case NK_REFNAME:
      if (u16 k = parameter_of(n->name)) return emit_u16(c, OP_PUSHLOCALREF, k);
      if (MacroTarget) return MacroTarget->name(MacroTarget->context, c, n->name, NAME_REF);
      return emit_symbol(c, OP_PUSHMEMVARREF_P, n->name);
    case NK_INDEX: return push_index(c, n, true);
    case NK_CALL: return push_call(c, n);
    case NK_LIST: return push_list(c, n->items, OP_POP) && (!n->macro || emit(c, OP_MACROPUSH));
    case NK_SEND: return push_send(c, n);
    case NK_ALIASED: return push_aliased(c, n);
    case NK_NOT: return PushExpression(c, n->operand) && emit(c, OP_NOT);
    case NK_NEGATE: return PushExpression(c, n->operand) && emit(c, OP_NEGATE);
    case NK_PREINC:
    case NK_PREDEC:
      // In a macro the prefix forms fail here without a message, while the postfix forms leave the
      // switch and go on to the tests below.
      return MacroTarget && increment(c, n, true);
    case NK_POSTINC:
    case NK_POSTDEC:
      if (MacroTarget) return increment(c, n, true);
      break;
    case 19:
    case 20:
      return false;
    default:
      break;
  }
  if (is_assignment(n->kind)) {
    return assign(c, n->kind, n->bin.left, [&] { return PushExpression(c, n->bin.right); });
  }
  // This must come before the is_binary test, which would otherwise evaluate both operands and
  // emit a plain AND or OR.
  if (MacroTarget && (n->kind == NK_AND || n->kind == NK_OR)) return push_short_circuit(c, n);
  if (is_binary(n->kind)) {
    return PushExpression(c, n->bin.left) && PushExpression(c, n->bin.right) && emit(c, binary_opcode(n->kind));
  }
  error_output_number("PushExpression() de tipo: ", n->kind);
  return false;
}

// The value to store is already on the stack when this code starts. Whatever a rule pushes to find
// the place lies above it, and the last instruction consumes both.
bool StoreExpression(CodeBuffer& c, const MacroNode* n) {
  switch (n->kind) {
    case NK_STRING:
      if (!n->str.is_macro_name) return false;
      return emit_text(c, n->str.text, n->str.length) && emit(c, OP_MACROPOP);
    case NK_NAME:
      // The macro flag is tested before the parameters: the name is then not the target but
      // supplies the text that names it.
      if (n->macro) return push_plain_name(c, n->name) && emit(c, OP_MACROPOP);
      if (u16 k = parameter_of(n->name)) return emit_u16(c, OP_POPLOCAL, k);
      if (MacroTarget) return MacroTarget->name(MacroTarget->context, c, n->name, NAME_STORE);
      return emit_symbol(c, OP_POPMEMVAR_P, n->name);
    case NK_INDEX: {
      // For a[1][2] := v this pushes a and emits ARRAYATK 1, and then ARRAYPUTK 2 stores into the
      // inner array.
      if (!push_index(c, n, false)) return false;
      const MacroNode* last = list_node(n->index.indexes, static_cast<u16>(n->index.indexes.count - 1));
      if (is_small_constant(last)) return emit_u16(c, OP_ARRAYPUTK, constant_of(last));
      return PushExpression(c, last) && emit(c, OP_ARRAYPUT);
    }
    case NK_LIST:
      // Parentheses around one target are ignored; a list of several names no single place.
      return n->items.count == 1 && StoreExpression(c, list_node(n->items, 0));
    case NK_ALIASED:
      return store_aliased(c, n);
    default:
      return false;
  }
}

bool StatementExpression(CodeBuffer& c, const MacroNode* n) {
  if (!MacroTarget) return false;
  // Setter sends are left out because SEND leaves a result; they take the general path below and
  // end with POP.
  if (is_assignment(n->kind) && n->bin.left->kind != NK_SEND) {
    const MacroNode* target = n->bin.left;
    if (n->kind != NK_ASSIGN && !PushExpression(c, target)) return false;
    if (!PushExpression(c, n->bin.right)) return false;
    if (n->kind != NK_ASSIGN && !emit(c, compound_opcode(n->kind))) return false;
    return StoreExpression(c, target);
  }
  if (n->kind == NK_PREINC || n->kind == NK_PREDEC || n->kind == NK_POSTINC || n->kind == NK_POSTDEC) {
    return increment(c, n, false);
  }
  // Picks the calls whose code ends with FUNCTION. A call with its own opcode, or an IF or IIF
  // compiled as jumps, ends differently and needs the POP.
  const bool by_name = n->kind == NK_CALL && n->call.opcode == 0 &&
                       (n->macro || n->call.is_macro_name ||
                        (std::strcmp(n->call.name, "IF") != 0 && std::strcmp(n->call.name, "IIF") != 0));
  if (!PushExpression(c, n)) return false;
  if (by_name) {  // the call's last instruction is FUNCTION n: DO n drops the result
    // FUNCTION and DO have the same 3-byte shape, so only the opcode changes and the argument
    // count behind it stays.
    c.bytes[c.length - 3] = OP_DO;
    return true;
  }
  return emit(c, OP_POP);
}

namespace {

// The target a store request names: parenthesised lists of one item are
// looked through.
const MacroNode* store_target(const MacroNode* n) {
  while (n->kind == NK_LIST && n->items.count == 1) n = list_node(n->items, 0);
  return n;
}

// {|v| target := v} for a setter send: the value is the block's parameter.
bool store_block(CodeBuffer& c, const MacroNode* target) {
  const MacroNode* saved = MacroBlockContext;
  MacroBlockContext = nullptr;  // the target's names are not parameters
  const u32 p = c.length;
  bool ok = emit_u16(c, OP_PUSHBLOCK, 0) && reserve(c, 3);
  if (ok) {
    c.bytes[c.length] = OP_FRAME;
    // One parameter, the value to store, which the body reads as local 1.
    c.bytes[c.length + 1] = 1;
    c.bytes[c.length + 2] = 0;
    c.length += 3;
  }
  ok = ok && assign(c, NK_ASSIGN, target, [&] { return emit_u16(c, OP_PUSHLOCAL, 1); }) && emit(c, OP_ENDBLOCK);
  // For a target o:x in a macro the body is FRAME (3), the setter symbol (5), o (5), PUSHLOCAL
  // (3), SEND (3) and ENDBLOCK (1), so 20 is stored.
  if (ok) store_u16(c.bytes + p + 1, static_cast<u16>(c.length - p - 3));
  MacroBlockContext = saved;
  return ok;
}

bool generate(CodeBuffer& c, const MacroNode* root, bool store_mode, MacroStoreForm& form) {
  if (!store_mode) {
    form = STORE_NONE;
    return PushExpression(c, root);
  }
  const MacroNode* target = store_target(root);
  // The form is reported to CompileAndRun, which evaluates the block with the value for
  // STORE_BLOCK and otherwise expects the code to have done the store.
  if (target->kind == NK_SEND) {
    form = STORE_BLOCK;
    return store_block(c, target);
  }
  form = STORE_DIRECT;
  return StoreExpression(c, target);
}

}  // namespace

bool MacroCompile(const char* text, u32 length, bool store_mode, MacroCode& out) {
  // Emptied before anything can fail, so after a false answer free_macro_code finds a null
  // pointer.
  out = MacroCode{};
  MacroStoreMode = store_mode ? 1 : 0;
  MacroBlockContext = nullptr;

  // A store target is parsed inside parentheses, so that a message send,
  // which may not stand alone as a text, can name the target too.
  MacroTree tree{};
  u16 subcode = 0;
  bool ok;
  if (store_mode) {
    // Two parentheses and a closing zero; the parser is given length + 2, without the zero.
    char* wrapped = static_cast<char*>(mem_alloc(length + 3));
    wrapped[0] = '(';
    std::memcpy(wrapped + 1, text, length);
    wrapped[length + 1] = ')';
    wrapped[length + 2] = 0;
    ok = macro_parse(reinterpret_cast<const u8*>(wrapped), length + 2, tree, subcode);
    // The wrapped text is gone before generate reads the tree, so the tree must not point into it.
    mem_free(wrapped);
  } else {
    ok = macro_parse(reinterpret_cast<const u8*>(text), length, tree, subcode);
  }

  CodeBuffer code{};
  MacroStoreForm form = STORE_NONE;
  if (ok) {
    // ENDPROC counts towards the limit too: code that fills all 65,535 bytes without it fails.
    ok = generate(code, tree.root, store_mode, form) && emit(code, OP_ENDPROC);
    // The tree is released whether or not generation succeeded; the code keeps no pointer to it.
    FreeExpression(tree.root);
  }
  // Both globals are cleared on success and on failure, so the next compilation does not inherit
  // them.
  MacroStoreMode = 0;
  MacroBlockContext = nullptr;
  if (!ok) {
    code_free(code);
    return false;
  }
  // Ownership of the bytes passes to out, so code_free is not called on this path.
  out.bytes = code.bytes;
  // The cast loses nothing, because reserve never lets the length pass 65,535.
  out.length = static_cast<u16>(code.length);
  out.form = form;
  return true;
}

void free_macro_code(MacroCode& code) {
  if (code.bytes) mem_free(code.bytes);
  code = MacroCode{};
}

}  // namespace xbr
