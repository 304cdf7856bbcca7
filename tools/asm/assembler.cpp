// The assembler proper: one pass over the lines, emitting bytes as it goes.
//
// Forward references are patched when their scope closes: jump labels when
// their body (procedure or codeblock) ends, symbol names and indexes when
// their module ends.  Codeblock bodies nest on a stack of open bodies, the
// procedure at the bottom; labels belong to the body they are written in.
#include "asm/assembler.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "asm/lexer.h"
#include "asm/literals.h"
#include "platform/text.h"
#include "core/opcodes.h"

namespace xbr {

namespace {

using xasm::Token;

// A label starts with a letter, an underscore or a dot; digits and $ may follow. As no digit or
// sign can come first, a jump operand such as -4 is not taken for a label.
bool is_label_name(const std::string& s) {
  if (s.empty()) return false;
  auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.'; };
  if (!head(s[0])) return false;
  for (char c : s)
    if (!head(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  return true;
}

// Lower case as the national table has it (see the loader's name check).
bool is_lower_letter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF0 && c != 0xF7); }

// Wording for the error messages. The DBL text covers three operands, since that kind is written
// as value, width and decimals.
const char* kind_text(OperandKind k) {
  switch (k) {
    case OperandKind::U8: return "a number 0..255";
    case OperandKind::U16: return "a number 0..65535";
    case OperandKind::I16: return "a number -32768..32767";
    case OperandKind::SYM: return "a symbol name or index";
    case OperandKind::PTR: return "a number 0..0xFFFFFFFF";
    case OperandKind::DISP: return "a label or a displacement -32768..32767";
    case OperandKind::STR: return "a string literal";
    case OperandKind::DBL: return "a value, a width and a number of decimals";
    case OperandKind::BLK: return "{";
    default: return "nothing";
  }
}

// A jump whose label may not be known yet. Two zero bytes stand at `at` until finish_body replaces
// them.
struct Fixup {
  u32 at;  // the displacement's first byte
  std::string label;
  int line;
};
// Ties an offset in the image's code to the source line that produced it, for labels as well as
// for statements.
struct Start {
  u32 at;
  int line;
};

// A procedure or codeblock body being written.
struct Body {
  // Decides how the body must close: a procedure with endproc after an ENDPROC instruction, a
  // codeblock with } after ENDBLOCK.
  bool is_proc = true;
  int line = 0;         // of the proc line or the PUSHBLOCK
  u32 begin = 0;        // first byte of the body
  u32 length_at = 0;    // codeblocks: where the 16-bit length goes
  std::map<std::string, Start> labels;
  std::vector<std::string> waiting;  // labels not yet followed by code
  std::vector<Fixup> fixups;
  std::vector<Start> starts;         // instructions written by mnemonic
  std::vector<Start> statements;     // every instruction and BYTE line, in order
  bool ended = false;                // procedure: its ENDPROC is written
  u32 endproc_at = 0;
  bool last_is_endblock = false;     // the last statement was ENDBLOCK
};

// A symbol operand whose 16-bit index is filled in by end_of_module, because the symbol may be
// declared further down in the module.
struct SymbolUse {
  u32 at;
  std::string name;  // empty when given by index
  i64 index;
  int line;
};

// Each line goes from source through the tokenizer to statement, which picks a handler by what is
// open: no module, a data block, no body, or a body. Handlers append straight to image_.code and
// leave fixups and symbol uses to be patched later. The first failure sets error_ and stops
// everything, so an object is good for one run.
class Assembler {
 public:
  // On failure only error is set and out keeps its old content; on success the finished image is
  // moved into out.
  bool run(const std::vector<SourceText>& sources, ImageDef& out, std::string& error) {
    for (const auto& src : sources) {
      if (!source(src)) {
        error = error_;
        return false;
      }
    }
    out = std::move(image_);
    return true;
  }

 private:
  // Returns false so that callers can report and leave in one statement. fail_at is for errors
  // that belong to an earlier line, such as the opening of an unclosed body.
  bool fail(const std::string& what) { return fail_at(line_, what); }
  bool fail_at(int line, const std::string& what) {
    error_ = file_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }
  std::vector<u8>& code() { return image_.code; }
  // Offsets count from the start of the whole image's code, across modules and sources, not from
  // the current procedure.
  u32 here() { return static_cast<u32>(image_.code.size()); }

  bool source(const SourceText& src) {
    file_ = src.name;
    std::string_view text = src.text;
    // Drops a UTF-8 byte order mark, which would otherwise become part of the first word.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    line_ = 0;
    size_t pos = 0;
    std::vector<Token> tokens;
    // The test is <= so that the text after a last newline is handled too: for "a\n" the second
    // pass sees an empty line at position 2, finds no newline and stops.
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      ++line_;
      std::string why;
      if (!xasm::tokenize_line(line, tokens, why)) return fail(why);
      if (!statement(tokens)) return false;
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    // The end of a source closes its module, so a module cannot continue in the next file.
    return end_of_module();
  }

  // ---- modules and symbols ----------------------------------------------

  bool end_of_module() {
    // The procedure is at the bottom of the stack, so with more than one body open the innermost
    // is a codeblock, and its line is the one to report.
    if (!bodies_.empty()) {
      if (bodies_.size() > 1) return fail_at(bodies_.back().line, "PUSHBLOCK body is not closed with }");
      return fail_at(bodies_.back().line, "proc " + proc_name_ + " has no endproc");
    }
    if (in_data_) return fail_at(data_line_, "data " + proc_name_ + " has no enddata");
    // The first module line also comes through here, with nothing to close yet.
    if (!in_module_) return true;
    ModuleDef& m = image_.modules.back();
    // Indexes start at 1, and padding entries count. With 3 symbols records is 4, so 1 to 3 are
    // accepted.
    const i64 records = static_cast<i64>(m.symbols.size()) + 1;
    for (const auto& use : uses_) {
      i64 index = use.index;
      if (!use.name.empty()) {
        auto it = names_.find(use.name);
        if (it == names_.end())
          return fail_at(use.line, "symbol " + platform::cp1252_to_utf8(use.name) + " not declared in the module");
        index = it->second.index;
      } else if (index < 1 || index >= records) {
        return fail_at(use.line, "symbol index " + std::to_string(index) +
                                     (records > 1 ? " outside the module (1.." + std::to_string(records - 1) + ")"
                                                  : " in a module without symbols"));
      }
      // Overwrites the two zero bytes left by instruction. A named symbol's index fits in 16 bits
      // because symbol_statement refuses to go past 65,535 entries.
      store_u16(code().data() + use.at, static_cast<u16>(index));
    }
    uses_.clear();
    names_.clear();
    in_module_ = false;
    return true;
  }

  // A name as written, converted and checked; false (error set) when bad.
  bool symbol_name(const std::string& written, std::string& name) {
    if (!platform::utf8_to_cp1252(written, name)) return fail("name " + written + " has no Windows-1252 form");
    // The length is measured after conversion, so a letter that takes two bytes in UTF-8 counts
    // once.
    if (name.size() > static_cast<size_t>(kNameMax))
      return fail("name too long (" + std::to_string(name.size()) + " characters, at most 58)");
    for (char ch : name) {
      // Letters above 0x7F are negative where char is signed, and would then be refused below as
      // control characters.
      u8 c = static_cast<u8>(ch);
      if (c < 0x20 || c == 0x7F) return fail("name " + written + " contains a control character");
      if (is_lower_letter(c)) return fail("name " + written + " is not upper case");
    }
    return true;
  }

  struct Declared {
    // Counted from 1, so the entry in the module's list is symbols[index - 1].
    u16 index;
    int line;
    int defined_line;  // 0 while no proc or data defines it
  };

  bool symbol_statement(const std::vector<Token>& t) {
    if (t.size() < 2 || t[1].kind != Token::WORD) return fail("symbol needs a name");
    if (t.size() > 3 || (t.size() == 3 && t[2].kind != Token::WORD))
      return fail("symbol takes a name and a scope (public, static, init or exit)");
    std::string name;
    if (!symbol_name(t[1].text, name)) return false;
    u8 scope = SCOPE_PUBLIC;
    if (t.size() == 3) {
      const std::string& s = t[2].text;
      if (s == "public") scope = SCOPE_PUBLIC;
      else if (s == "static") scope = SCOPE_STATIC;
      else if (s == "init") scope = SCOPE_INIT;
      else if (s == "exit") scope = SCOPE_EXIT;
      else return fail("unknown scope '" + t[2].text + "' (public, static, init or exit)");
    }
    ModuleDef& m = image_.modules.back();
    if (m.symbols.size() >= 65535) return fail("module has more than 65,535 symbols");
    auto it = names_.find(name);
    if (it != names_.end())
      return fail("symbol " + t[1].text + " declared twice in the module (first at line " +
                  std::to_string(it->second.line) + ")");
    // The offset stays -1 until a proc or data line defines the symbol; a symbol that is only
    // declared keeps it.
    m.symbols.push_back({name, scope, -1});
    // Taken after the push, so the list's size is already the new symbol's index: the first one
    // gets 1.
    names_[name] = {static_cast<u16>(m.symbols.size()), line_, 0};
    return true;
  }

  // proc NAME / data NAME: the named symbol's code starts here.
  bool define(const std::vector<Token>& t, bool data) {
    const char* what = data ? "data" : "proc";
    if (t.size() != 2 || t[1].kind != Token::WORD) return fail(std::string(what) + " needs exactly one name");
    std::string name;
    if (!symbol_name(t[1].text, name)) return false;
    // The _V prefix alone tells data blocks from procedures, so it must agree with the directive
    // in both directions.
    if (data && !is_data_name(name.c_str()))
      return fail("data block name " + t[1].text + " must begin with _V");
    if (!data && is_data_name(name.c_str()))
      return fail("procedure name " + t[1].text + " begins with _V, which marks data blocks");
    auto it = names_.find(name);
    if (it == names_.end()) return fail("symbol " + t[1].text + " not declared in the module");
    if (it->second.defined_line)
      return fail(t[1].text + " defined twice (first at line " + std::to_string(it->second.defined_line) + ")");
    it->second.defined_line = line_;
    // The symbol's code starts at the next byte to be written, so nothing may be emitted between
    // this line and the first statement of the body.
    image_.modules.back().symbols[it->second.index - 1].code_offset = here();
    // Keeps the name as written, in UTF-8, since it is used only in messages.
    proc_name_ = t[1].text;
    if (data) {
      in_data_ = true;
      data_line_ = line_;
      data_begin_ = here();
    } else {
      Body b;
      b.line = line_;
      b.begin = here();
      bodies_.push_back(std::move(b));
    }
    return true;
  }

  // ---- statements -----------------------------------------------------------

  bool statement(std::vector<Token> t) {
    // A label may stand alone or before a statement, as in "again: ENDPROC". It is recorded first
    // and its token removed, and the rest is handled as if the line began there; this is why the
    // tokens come in by value.
    if (!t.empty() && t[0].kind == Token::WORD && t[0].text.size() > 1 && t[0].text.back() == ':' &&
        is_label_name(t[0].text.substr(0, t[0].text.size() - 1))) {
      if (!label(t[0].text.substr(0, t[0].text.size() - 1))) return false;
      t.erase(t.begin());
    }
    if (t.empty()) return true;
    if (t[0].kind == Token::RBRACE) return close_block(t);
    if (t[0].kind != Token::WORD) return fail("expected a statement, found '" + t[0].text + "'");
    // Directives are written in lower case, instructions in upper case
    // (ENDPROC the instruction, endproc the end of the procedure's text).
    const std::string& word = t[0].text;
    auto no_operands = [&]() { return t.size() == 1 || fail("unexpected '" + t[1].text + "' after " + t[0].text); };

    if (word == "module") {
      if (!no_operands()) return false;
      // A module line cannot close an open body, so end_of_module fails here and names the line
      // where that body began.
      if (!bodies_.empty() || in_data_) return end_of_module();  // reports the open body
      if (!end_of_module()) return false;
      image_.modules.emplace_back();
      in_module_ = true;
      return true;
    }
    if (!in_module_) return fail("'" + t[0].text + "' outside a module (start one with a module line)");
    if (in_data_) {
      if (word == "enddata") {
        if (!no_operands()) return false;
        // Nothing emitted since the data line means an empty block, which is refused; a TEXT line
        // that decodes to no bytes does not count as content.
        if (here() == data_begin_) return fail("data block " + proc_name_ + " is empty");
        in_data_ = false;
        return true;
      }
      if (word == "BYTE") return raw_bytes(t);
      if (word == "TEXT") return text_line(t);
      return fail("only BYTE and TEXT lines belong in a data block (missing enddata?)");
    }
    if (bodies_.empty()) {
      if (word == "symbol") return symbol_statement(t);
      if (word == "padding") {
        if (!no_operands()) return false;
        // Takes up an index without a name, so later symbols move up: after A and one padding, B
        // gets index 3. Not being in names_, it can be used only by number.
        image_.modules.back().symbols.push_back({"", SCOPE_PUBLIC, -1});
        return true;
      }
      if (word == "proc") return define(t, false);
      if (word == "data") return define(t, true);
      if (word == "endproc") return fail("endproc without proc");
      if (word == "enddata") return fail("enddata without data");
      return fail("'" + t[0].text + "' outside a procedure");
    }
    if (word == "endproc") {
      if (!no_operands()) return false;
      return end_of_proc();
    }
    if (word == "symbol" || word == "proc" || word == "data" || word == "padding")
      return fail(word + " inside proc " + proc_name_ + " (missing endproc?)");
    if (word == "BYTE") return raw_bytes(t);
    return instruction(t);
  }

  // Labels go into the innermost open body, so the same name may be used again in a codeblock, and
  // a jump cannot reach a label of another body.
  bool label(const std::string& name) {
    if (bodies_.empty()) return fail("label " + name + " outside a procedure");
    Body& b = bodies_.back();
    if (b.ended) return fail("label " + name + " after ENDPROC");
    auto it = b.labels.find(name);
    if (it != b.labels.end())
      return fail("duplicate label " + name + " (first at line " + std::to_string(it->second.line) + ")");
    b.labels[name] = {here(), line_};
    // The label stays here until an instruction or a BYTE line follows in the same body;
    // finish_body refuses any left over, as they would point past the last byte.
    b.waiting.push_back(name);
    return true;
  }

  // Operand tokens after the first, with single commas allowed between them.
  bool operands(const std::vector<Token>& t, std::vector<const Token*>& ops) {
    // Commas are optional: "1, 2" and "1 2" read the same. A leading, doubled or trailing comma is
    // an error.
    bool comma = false;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i].kind == Token::COMMA) {
        if (ops.empty() || comma) return fail("misplaced comma");
        comma = true;
      } else {
        // These pointers refer into the caller's token vector, which must stay unchanged while
        // they are in use.
        ops.push_back(&t[i]);
        comma = false;
      }
    }
    if (comma) return fail("misplaced comma");
    return true;
  }

  bool number(const Token& tok, const std::string& mnemonic, i64 lo, i64 hi, const char* expected, i64& v) {
    if (tok.kind != Token::WORD || !xasm::parse_integer(tok.text, v))
      return fail("wrong operand '" + tok.text + "' for " + mnemonic + ": expected " + expected);
    // The value is checked as a 64-bit number before callers narrow it, so an oversized operand is
    // reported instead of being cut to its low bits.
    if (v < lo || v > hi) return fail("operand " + tok.text + " out of range for " + mnemonic + " (" + expected + ")");
    return true;
  }

  bool raw_bytes(const std::vector<Token>& t) {
    std::vector<const Token*> ops;
    if (!operands(t, ops)) return false;
    if (ops.empty()) return fail("BYTE needs at least one value");
    const u32 at = here();
    for (const Token* tok : ops) {
      i64 v;
      if (!number(*tok, "BYTE", 0, 255, "a number 0..255", v)) return false;
      code().push_back(static_cast<u8>(v));
    }
    // In a data block no body is open and there is nothing to track. In a body the line goes into
    // statements but not into starts, because raw bytes may form part of an instruction, a whole
    // one or several.
    if (!bodies_.empty()) {
      bodies_.back().statements.push_back({at, line_});
      bodies_.back().waiting.clear();
      bodies_.back().last_is_endblock = false;
    }
    return true;
  }

  bool text_line(const std::vector<Token>& t) {
    if (t.size() != 2 || t[1].kind != Token::STRING) return fail("TEXT takes one string literal");
    std::string bytes, why;
    if (!xasm::decode_string(t[1].text, bytes, why)) return fail(why);
    // Only the decoded bytes are written, without the length byte and ending zero that a string
    // operand of an instruction gets.
    code().insert(code().end(), bytes.begin(), bytes.end());
    return true;
  }

  bool instruction(const std::vector<Token>& t) {
    // This reference is good only until bodies_ grows, so everything that uses it must come before
    // the push at the end of this method.
    Body& body = bodies_.back();
    const std::string& mnemonic = t[0].text;
    if (mnemonic == "TEXT") return fail("TEXT belongs in a data block");
    std::optional<u8> op = opcode_by_mnemonic(mnemonic);
    if (!op) return fail("unknown mnemonic '" + t[0].text + "'");
    if (body.is_proc && body.ended) return fail("only BYTE lines may follow ENDPROC");
    const OpcodeInfo& info = kOpcodes[*op];
    std::vector<const Token*> ops;
    if (!operands(t, ops)) return false;
    size_t needed = 0;
    // The count is in tokens, not in operand kinds: a DBL takes three, and the { of a codeblock
    // counts as one.
    for (OperandKind k : info.operand) needed += k == OperandKind::NONE ? 0 : k == OperandKind::DBL ? 3 : 1;
    if (ops.size() != needed) {
      if (needed == 0) return fail(mnemonic + " takes no operand");
      std::string expected;
      for (OperandKind k : info.operand)
        if (k != OperandKind::NONE) expected += std::string(expected.empty() ? "" : " and ") + kind_text(k);
      return fail(mnemonic + (ops.size() < needed ? " needs " : " takes only ") + expected);
    }
    // Saved before the opcode is written, since starts and statements need the instruction's first
    // byte.
    const u32 at = here();
    code().push_back(*op);
    size_t next = 0;
    bool opens_block = false;
    for (OperandKind kind : info.operand) {
      if (kind == OperandKind::NONE) break;
      const Token& tok = *ops[next++];
      i64 v = 0;
      switch (kind) {
        case OperandKind::U8:
          if (!number(tok, mnemonic, 0, 255, kind_text(kind), v)) return false;
          code().push_back(static_cast<u8>(v));
          break;
        case OperandKind::U16:
        case OperandKind::I16: {
          const bool sign = kind == OperandKind::I16;
          if (!number(tok, mnemonic, sign ? -32768 : 0, sign ? 32767 : 65535, kind_text(kind), v)) return false;
          put16(static_cast<u16>(v));
          break;
        }
        case OperandKind::PTR:
          if (!number(tok, mnemonic, 0, 0xFFFFFFFFll, kind_text(kind), v)) return false;
          // Four bytes, lowest first, in the same order as put16: 0x12345678 becomes 78 56 34 12.
          for (int i = 0; i < 4; ++i) code().push_back(static_cast<u8>(static_cast<u64>(v) >> (8 * i)));
          break;
        case OperandKind::SYM: {
          if (tok.kind != Token::WORD) return fail("wrong operand '" + tok.text + "' for " + mnemonic + ": expected " + kind_text(kind));
          // The use records the offset before the two zero bytes are added, so it points at the
          // index field itself.
          SymbolUse use{here(), "", 0, line_};
          if (xasm::parse_integer(tok.text, v)) {
            // This checks only that the number fits the field. Whether it lies within the module,
            // which also rules out 0, is known once all symbols are declared, and end_of_module
            // checks it.
            if (v < 0 || v > 65535) return fail("symbol index " + tok.text + " out of range (0..65535)");
            use.index = v;
          } else if (!symbol_name(tok.text, use.name)) {
            return false;
          }
          uses_.push_back(use);
          put16(0);
          break;
        }
        case OperandKind::DISP:
          if (tok.kind == Token::WORD && xasm::parse_integer(tok.text, v)) {
            if (v < -32768 || v > 32767) return fail("displacement " + tok.text + " out of 16-bit range");
            // A number is written as it stands, with no check that it leads to an instruction;
            // only jumps to labels get that check.
            put16(static_cast<u16>(v));
          } else if (tok.kind == Token::WORD && is_label_name(tok.text)) {
            body.fixups.push_back({here(), tok.text, line_});
            put16(0);
          } else {
            return fail("wrong operand '" + tok.text + "' for " + mnemonic + ": expected " + kind_text(kind));
          }
          break;
        case OperandKind::STR: {
          if (tok.kind != Token::STRING) return fail("wrong operand '" + tok.text + "' for " + mnemonic + ": expected " + kind_text(kind));
          std::string bytes, why;
          if (!xasm::decode_string(tok.text, bytes, why)) return fail(why);
          if (bytes.size() > 255) return fail("string too long (" + std::to_string(bytes.size()) + " bytes, at most 255)");
          // Written as a length byte, the bytes, and a zero that the length leaves out: "AB"
          // becomes 02 41 42 00. The single length byte is why 255 is the limit.
          code().push_back(static_cast<u8>(bytes.size()));
          code().insert(code().end(), bytes.begin(), bytes.end());
          code().push_back(0);
          break;
        }
        case OperandKind::DBL: {
          double d;
          if (tok.kind != Token::WORD || !xasm::parse_double(tok.text, d))
            return fail("wrong operand '" + tok.text + "' for " + mnemonic + ": expected a number literal, inf, -inf, nan or bits:0x...");
          i64 width, decimals;
          if (!number(*ops[next++], mnemonic, 0, 255, "width 0..255", width)) return false;
          if (!number(*ops[next++], mnemonic, 0, 255, "decimals 0..255", decimals)) return false;
          // The order changes here: the source gives the value first, but the code holds width and
          // decimals before the eight bytes of the number.
          code().push_back(static_cast<u8>(width));
          code().push_back(static_cast<u8>(decimals));
          code().resize(code().size() + 8);
          store_f64(code().data() + code().size() - 8, d);
          break;
        }
        case OperandKind::BLK:
          if (tok.kind != Token::LBRACE) return fail(mnemonic + " needs { and its body on the following lines");
          // Only noted here. The new body is pushed after this instruction has been recorded in
          // the enclosing one.
          opens_block = true;
          break;
        default:
          break;
      }
    }
    body.starts.push_back({at, line_});
    body.statements.push_back({at, line_});
    body.waiting.clear();
    body.last_is_endblock = *op == OP_ENDBLOCK;
    // The mark is set for procedures only. From then on instruction and label refuse anything
    // further, while BYTE lines are still accepted.
    if (body.is_proc && *op == OP_ENDPROC) {
      body.ended = true;
      body.endproc_at = at;
    }
    if (opens_block) {
      Body b;
      b.is_proc = false;
      b.line = line_;
      // The length is not known yet, so two zero bytes hold its place until close_block; begin is
      // set after them, as the length does not count its own field.
      b.length_at = here();
      put16(0);
      b.begin = here();
      bodies_.push_back(std::move(b));
    }
    return true;
  }

  void put16(u16 v) {
    code().push_back(static_cast<u8>(v));
    // Low byte first. Negative values arrive as two's complement, so -2 is written as FE FF.
    code().push_back(static_cast<u8>(v >> 8));
  }

  // ---- closing bodies ------------------------------------------------------

  bool close_block(const std::vector<Token>& t) {
    if (t.size() > 1) return fail("unexpected '" + t[1].text + "' after }");
    if (bodies_.empty() || bodies_.back().is_proc) return fail("} without PUSHBLOCK {");
    Body& b = bodies_.back();
    // The flag is cleared by any later instruction or BYTE line, so ENDBLOCK must be the very last
    // statement before the brace.
    if (!b.last_is_endblock) return fail("codeblock body does not end with ENDBLOCK");
    const u32 length = here() - b.begin;
    if (length > 65535)
      return fail_at(b.line, "codeblock body of " + std::to_string(length) + " bytes (at most 65,535)");
    store_u16(code().data() + b.length_at, static_cast<u16>(length));
    // Must run before the pop, because b refers to the top element of the stack.
    if (!finish_body(b)) return false;
    bodies_.pop_back();
    // The ENDBLOCK just seen belongs to the inner body; an enclosing codeblock still needs its
    // own.
    bodies_.back().last_is_endblock = false;
    return true;
  }

  bool end_of_proc() {
    if (bodies_.size() > 1) return fail_at(bodies_.back().line, "PUSHBLOCK body is not closed with }");
    Body& b = bodies_.back();
    // The mark stays set when BYTE lines follow ENDPROC, so such trailing bytes are allowed.
    if (!b.ended) return fail("procedure " + proc_name_ + " does not end with ENDPROC");
    if (!finish_body(b)) return false;
    bodies_.pop_back();
    return true;
  }

  // Patches the jumps of a closed body and checks that the bytes decode as
  // the lines were written: every instruction and label on an instruction
  // boundary, a procedure ending at its own ENDPROC.
  bool finish_body(Body& b) {
    if (!b.waiting.empty()) {
      const Start& l = b.labels[b.waiting.front()];
      return fail_at(l.line, "label " + b.waiting.front() + " is not followed by an instruction");
    }
    for (const Fixup& f : b.fixups) {
      auto it = b.labels.find(f.label);
      if (it == b.labels.end()) return fail_at(f.line, "undefined label " + f.label);
      // A displacement counts from the byte after its two-byte field. With the field at 101, a
      // label at 110 gives 110 - 103 = 7, and one at 90 gives -13.
      const i64 disp = static_cast<i64>(it->second.at) - (static_cast<i64>(f.at) + 2);
      if (disp < -32768 || disp > 32767)
        return fail_at(f.line, "displacement " + std::to_string(disp) + " to label " + f.label + " out of 16-bit range");
      store_u16(code().data() + f.at, static_cast<u16>(disp));
    }
    // The line of the statement that wrote the byte at `at`.
    auto line_of = [&](u32 at) {
      int line = b.line;
      // Statements are in rising order of offset, so the last one starting at or before `at` is
      // the one that wrote it.
      for (const Start& s : b.statements)
        if (s.at <= at) line = s.line;
      return line;
    };
    const u32 end = here();
    std::vector<u32> boundaries;
    u32 pos = b.begin;
    while (pos < end) {
      const u32 size = instruction_size(code().data() + pos, end - pos);
      if (size == 0)
        return fail_at(line_of(pos), "raw bytes break the instruction sequence: this instruction runs past the end "
                                     "of the body");
      boundaries.push_back(pos);
      // Decoding a procedure stops at its first ENDPROC, so raw bytes after it need not form
      // instructions. A codeblock is decoded to its last byte.
      if (b.is_proc && code()[pos] == OP_ENDPROC) break;
      pos += size;
    }
    // Catches a raw byte that decodes as an ENDPROC ahead of the written one. The list is not
    // empty here: end_of_proc has made sure that at least the ENDPROC was written. If raw bytes
    // swallowed the real ENDPROC instead, the next check reports it.
    if (b.is_proc && boundaries.back() != b.endproc_at && code()[boundaries.back()] == OP_ENDPROC)
      return fail_at(line_of(boundaries.back()),
                     "raw bytes hold an ENDPROC that ends the procedure before its last instruction");
    // The search needs sorted input, which the loop provides by only moving forward.
    auto on_boundary = [&](u32 at) { return std::binary_search(boundaries.begin(), boundaries.end(), at); };
    // A raw opcode that expects two operand bytes, followed by a written instruction, would take
    // that instruction's first bytes as its operand; the start is then missing from boundaries.
    for (const Start& s : b.starts)
      if (!on_boundary(s.at))
        return fail_at(s.line, "raw bytes break the instruction sequence: this instruction is decoded as part of another");
    // Checked separately from starts because a label may stand before a BYTE line, which starts
    // does not hold.
    for (const auto& [name, l] : b.labels)
      if (!on_boundary(l.at)) return fail_at(l.line, "label " + name + " falls inside an instruction made of raw bytes");
    return true;
  }

  // Grows over all sources of the run; the last entry of its modules is the one being written.
  ImageDef image_;
  std::string error_;
  std::string file_;
  // Starts again from 1 in each source, so a line number has meaning only together with file_.
  int line_ = 0;
  bool in_module_ = false;
  std::map<std::string, Declared> names_;  // of the current module
  std::vector<SymbolUse> uses_;            // of the current module
  std::vector<Body> bodies_;               // the open procedure and its open codeblocks
  std::string proc_name_;                  // of the open proc or data block
  bool in_data_ = false;
  int data_line_ = 0;
  u32 data_begin_ = 0;
};

}  // namespace

bool assemble(const std::vector<SourceText>& sources, ImageDef& out, std::string& error) {
  // A new object for each call, so no symbols, bodies or code carry over from an earlier one.
  Assembler a;
  return a.run(sources, out, error);
}

// All files are read before the first is assembled, so one unreadable path fails the call with out
// untouched. The order of paths is the order of modules in the image.
bool assemble_files(const std::vector<std::string>& paths, ImageDef& out, std::string& error) {
  std::vector<SourceText> sources;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = path + ": cannot be read";
      return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The path serves as the source's name and so begins the error messages for that file.
    sources.push_back({path, text.str()});
  }
  return assemble(sources, out, error);
}

}  // namespace xbr
