// The p-code verifier (what it proves: verifier.h).
//
// The stack effect of every instruction comes from the stack column of the
// instruction table ("s, self, n args -> v": three named Items and as many
// more as the operand says are taken, one is left); the few instructions
// whose effect is not a plain take-and-leave (FRAME, TEMPOP, the jumps that
// keep their operand, SEQBEGIN ...) are handled by name below.
//
// A body is walked as a work list of instruction runs.  A run starts at the
// body's first byte or at a place paths meet (a jump target, a recover
// point) with the state recorded there, and goes on until an instruction
// that does not fall through; falling into a place paths meet compares the
// states and stops.  Each place is queued once, when its state is first
// recorded, so every instruction is walked once.
#include "core/verifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "core/opcodes.h"

namespace xbr {

namespace {

// What the pass knows of the Item in one stack slot.
constexpr u8 KIND_VALUE = 0, KIND_SYMBOL = 1, KIND_BLOCK = 2;
constexpr u8 kUnknown = 0xFF;

// The plain effect of an instruction, read from its stack column.
struct Effect {
  u8 fixed_pops = 0;       // named Items taken
  bool counted = false;    // and as many more as the operand says
  bool first_symbol = false;  // the deepest Item taken must be a symbol
  u8 pushes = 0;
  u8 push_kind[2] = {KIND_VALUE, KIND_VALUE};
  bool plain = false;      // the column has the plain "... -> ..." form
};

std::string trim(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> items_of(const std::string& side) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= side.size()) {
    size_t comma = side.find(',', start);
    std::string item = trim(side.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

Effect parse_effect(const char* column) {
  Effect e;
  const std::string text = column;
  if (text == "-") {  // takes nothing, leaves nothing
    e.plain = true;
    return e;
  }
  const size_t arrow = text.find("->");
  if (arrow == std::string::npos) return e;
  if (text.find(" or ") != std::string::npos) return e;  // two outcomes: by name
  const std::vector<std::string> left = items_of(text.substr(0, arrow));
  const std::vector<std::string> right = items_of(text.substr(arrow + 2));
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i].rfind("n ", 0) == 0 || left[i] == "args") {
      e.counted = left[i] != "args";
      if (left[i] == "args") return e;  // FRAME: by name
    } else {
      ++e.fixed_pops;
    }
    if (i == 0 && left[i] == "s") e.first_symbol = true;
  }
  if (right.size() > 2) return e;
  for (size_t i = 0; i < right.size(); ++i) {
    if (right[i].find(' ') != std::string::npos) return e;  // "p params, l locals"
    e.push_kind[i] = right[i] == "s" ? KIND_SYMBOL : right[i] == "block" ? KIND_BLOCK : KIND_VALUE;
  }
  e.pushes = static_cast<u8>(right.size());
  e.plain = true;
  return e;
}

struct EffectTable {
  Effect op[256];
  EffectTable() {
    for (int c = 0; c < 256; ++c) op[c] = parse_effect(kOpcodes[c].stack);
  }
};

const EffectTable& effects() {
  static const EffectTable table;
  return table;
}

constexpr u16 kNoFrame = 0xFFFF;   // FRAME not executed yet on this path
constexpr u32 kNoStatics = 0xFFFFFFFFu;

// The state the pass carries along a path.
struct State {
  u32 height = 0;        // Items above the base (arguments, or the locals)
  u16 frame = kNoFrame;  // locals FRAME declared, parameters included
  u32 depth = 0;         // sequences opened by this body and not closed
  u32 statics = kNoStatics;  // module symbol index of SETSTATICS, or none

  bool operator==(const State& o) const {
    return height == o.height && frame == o.frame && depth == o.depth && statics == o.statics;
  }
};

// A codeblock body still to be walked, with the statics its block keeps.
struct PendingBody {
  u32 begin;
  u32 end;
  u32 statics;
};

// Facts about statics gathered over the whole image, checked at the end.
struct StaticsUse {
  std::string name;
  u32 highest;
  u32 at;
  std::string procedure;
};
struct StaticsAlloc {
  std::string name;
  i64 count;  // -1 when not a constant
  u32 at;
  std::string procedure;
};

struct Walker {
  const u8* code;          // the bytes the offsets index
  const ModuleSymbol* module;  // header record (null: no symbol names known)
  std::string procedure;
  VerifyFault* fault;
  std::vector<StaticsUse>* uses;
  std::vector<StaticsAlloc>* allocs;
  std::vector<PendingBody> pending;

  bool fail(u32 at, std::string what) {
    if (fault) *fault = {procedure, at, std::move(what)};
    return false;
  }

  std::string symbol_name(u16 index) const { return module ? module[index].name : std::to_string(index); }

  // Walks the body [begin, end); a codeblock body when is_block.  Sets the
  // greatest height seen.
  bool walk(u32 begin, u32 end, bool is_block, u32 statics, u32& max_height);
};

std::string at_least(u32 needed, u32 height) {
  return "needs " + std::to_string(needed) + " Item" + (needed == 1 ? "" : "s") + " on the stack, finds " +
         std::to_string(height);
}

bool Walker::walk(u32 begin, u32 end, bool is_block, u32 statics, u32& max_height) {
  // Places paths meet: every jump target and recover point of this body.
  std::vector<u32> targets;
  for (u32 pos = begin; pos < end;) {
    const u8 op = code[pos];
    const u32 size = instruction_size(code + pos, end - pos);
    if (size == 0) return fail(pos, "instruction runs past the end of the body");
    if (kOpcodes[op].operand[0] == OperandKind::DISP) targets.push_back(pos + 3 + load_i16(code + pos + 1));
    pos += size;
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::vector<State> target_state(targets.size());
  std::vector<bool> target_seen(targets.size(), false);
  auto target_index = [&](u32 at) -> i64 {
    auto it = std::lower_bound(targets.begin(), targets.end(), at);
    return it != targets.end() && *it == at ? it - targets.begin() : -1;
  };

  std::deque<std::pair<u32, State>> runs;  // runs to walk, with their starting state
  std::vector<u8> kinds;  // kind of each slot, index 0 = the lowest
  u32 known_floor = 0;    // slots below this are of unknown kind
  max_height = 0;

  // Records the state for a place paths meet; queues it the first time.
  auto meet = [&](u32 at, const State& s, u32 from) -> bool {
    const i64 t = target_index(at);
    if (t < 0) return fail(from, "jump target is not a place the pass knows");  // the loader saw to it
    if (!target_seen[t]) {
      target_seen[t] = true;
      target_state[t] = s;
      runs.emplace_back(at, s);
      return true;
    }
    const State& was = target_state[t];
    // ENDPROC takes nothing and ends the call, which drops whatever the
    // paths leave on the stack and closes the sequences they leave open.
    if (code[at] == OP_ENDPROC) return true;
    char where_at[16];
    std::snprintf(where_at, sizeof where_at, "0x%04X", at);
    const std::string where = std::string("paths meet at offset ") + where_at;
    if (was.height != s.height)
      return fail(from, where + " with stack heights " + std::to_string(was.height) + " and " + std::to_string(s.height));
    if (was.frame != s.frame) return fail(from, where + " with and without FRAME");
    if (was.depth != s.depth) return fail(from, where + " inside different numbers of sequences");
    if (was.statics != s.statics) return fail(from, where + " with different statics set up");
    return true;
  };

  State entry;
  entry.statics = statics;
  if (target_index(begin) >= 0) {
    if (!meet(begin, entry, begin)) return false;
  } else {
    runs.emplace_back(begin, entry);
  }
  while (!runs.empty()) {
    u32 pos = runs.front().first;
    State s = runs.front().second;
    runs.pop_front();
    kinds.assign(s.height, KIND_VALUE);
    known_floor = s.height;
    bool have_constant = false;  // the instruction before pushed `constant`
    i64 constant = 0;

    for (;;) {
      if (pos >= end) return fail(pos, "execution runs past the end of the body");
      const u8 op = code[pos];
      const u8* operand = code + pos + 1;
      const u32 size = instruction_size(code + pos, end - pos);
      const u32 next = pos + size;

      auto need = [&](u32 n) -> bool {
        if (s.height < n) return fail(pos, std::string(kOpcodes[op].mnemonic) + " " + at_least(n, s.height));
        return true;
      };
      auto pop_n = [&](u32 n) {
        s.height -= n;
        kinds.resize(s.height);
        if (known_floor > s.height) known_floor = s.height;
      };
      // An Item of the kind given; kUnknown makes every slot unknown.
      auto push_kind = [&](u8 kind) {
        ++s.height;
        kinds.push_back(kind == kUnknown ? KIND_VALUE : kind);
        if (kind == kUnknown) known_floor = s.height;
      };
      // Slot `down` Items below the top (0 = the top) must be a symbol.
      auto symbol_slot = [&](u32 down, const char* what) -> bool {
        const u32 slot = s.height - 1 - down;
        if (slot >= known_floor && kinds[slot] != KIND_SYMBOL)
          return fail(pos, std::string(kOpcodes[op].mnemonic) + " takes " + what + " that was not pushed as a symbol");
        return true;
      };
      auto local_index = [&](u16 i) -> bool {
        if (s.frame == kNoFrame) return fail(pos, std::string(kOpcodes[op].mnemonic) + " " + std::to_string(i) + " before FRAME");
        if (i == 0 || i > s.frame)
          return fail(pos, std::string(kOpcodes[op].mnemonic) + " " + std::to_string(i) + " outside the " +
                               std::to_string(s.frame) + " locals FRAME declares");
        return true;
      };
      auto static_index = [&](u16 i) -> bool {
        if (s.statics == kNoStatics)
          return fail(pos, std::string(kOpcodes[op].mnemonic) + " " + std::to_string(i) + " before SETSTATICS");
        if (i == 0) return fail(pos, std::string(kOpcodes[op].mnemonic) + " 0: statics count from 1");
        if (uses) uses->push_back({symbol_name(static_cast<u16>(s.statics)), i, pos, procedure});
        return true;
      };

      bool falls_through = true;
      bool constant_now = false;
      const Effect& e = effects().op[op];
      switch (op) {
        case OP_FRAME: {
          if (s.frame != kNoFrame) return fail(pos, "a second FRAME");
          if (s.height != 0) return fail(pos, "FRAME with " + std::to_string(s.height) + " Items pushed before it");
          s.frame = static_cast<u16>(operand[0] + operand[1]);
          break;
        }
        case OP_TEMPOP:
          if (operand[0] == 2) {
            if (!need(1)) return false;
            pop_n(1);
          }
          break;
        case OP_ANDJUMP:
        case OP_ORJUMP: {
          if (!need(1)) return false;
          if (!meet(next + load_i16(operand), s, pos)) return false;
          pop_n(1);
          break;
        }
        case OP_JUMPFALSE:
        case OP_JUMPTRUE:
        case OP_JUMPNE: {
          const u32 n = op == OP_JUMPNE ? 2 : 1;
          if (!need(n)) return false;
          pop_n(n);
          if (!meet(next + load_i16(operand), s, pos)) return false;
          break;
        }
        case OP_JUMP:
        case OP_DBGJUMP:
          if (!meet(next + load_i16(operand), s, pos)) return false;
          falls_through = false;
          break;
        case OP_SEQBEGIN: {
          // The recover point starts at this height: the stack is cut back
          // to it when a BREAK arrives there.
          if (!meet(next + load_i16(operand), s, pos)) return false;
          ++s.depth;
          break;
        }
        case OP_SEQEND:
          if (s.depth == 0) return fail(pos, "SEQEND without a SEQBEGIN in this body");
          --s.depth;
          break;
        case OP_BREAK:
          if (!need(1)) return false;
          falls_through = false;
          break;
        case OP_ENDPROC:
          if (is_block) return fail(pos, "ENDPROC inside a codeblock body");
          falls_through = false;
          break;
        case OP_ENDBLOCK:
          if (!is_block) return fail(pos, "ENDBLOCK outside a codeblock body");
          if (!need(1)) return false;
          falls_through = false;
          break;
        case OP_PUSHBLOCK: {
          const u32 body = pos + 3;
          pending.push_back({body, body + load_u16(operand), s.statics});
          push_kind(KIND_BLOCK);
          break;
        }
        case OP_DETACH:
          if (!need(1)) return false;
          if (s.height - 1 >= known_floor && kinds.back() != KIND_BLOCK)
            return fail(pos, "DETACH on something that is not a block just made");
          break;
        case OP_DUP: {
          if (!need(1)) return false;
          push_kind(s.height - 1 >= known_floor ? kinds.back() : static_cast<u8>(kUnknown));
          break;
        }
        case OP_PUSHLOCAL:
        case OP_PUSHLOCALREF:
          if (!local_index(load_u16(operand))) return false;
          push_kind(KIND_VALUE);
          break;
        case OP_POPLOCAL:
          if (!local_index(load_u16(operand)) || !need(1)) return false;
          pop_n(1);
          break;
        case OP_PUSHSTATIC:
        case OP_PUSHSTATICREF:
          if (!static_index(load_u16(operand))) return false;
          push_kind(KIND_VALUE);
          break;
        case OP_POPSTATIC:
          if (!static_index(load_u16(operand)) || !need(1)) return false;
          pop_n(1);
          break;
        case OP_SETSTATICS: {
          const u16 sym = load_u16(operand);
          if (s.statics != kNoStatics && s.statics != sym)
            return fail(pos, "SETSTATICS " + symbol_name(sym) + " after SETSTATICS " +
                                 symbol_name(static_cast<u16>(s.statics)));
          s.statics = sym;
          break;
        }
        case OP_ALLOCSTATICS:
          if (!need(1)) return false;
          if (allocs) allocs->push_back({symbol_name(load_u16(operand)), have_constant ? constant : -1, pos, procedure});
          pop_n(1);
          break;
        case OP_PARAMETERS:
        case OP_PRIVATE:
        case OP_PUBLIC: {
          const u16 n = load_u16(operand);
          if (op == OP_PARAMETERS && s.frame != kNoFrame)
            return fail(pos, "PARAMETERS after FRAME (the arguments are no longer in place)");
          if (!need(n)) return false;
          for (u16 d = 0; d < n; ++d)
            if (!symbol_slot(d, "a name")) return false;
          pop_n(n);
          break;
        }
        case OP_PUSHINT:
          constant = load_i16(operand);
          constant_now = true;
          push_kind(KIND_VALUE);
          break;
        case OP_PUSHWORD:
          constant = load_u16(operand);
          constant_now = true;
          push_kind(KIND_VALUE);
          break;
        case OP_ZERO:
        case OP_ONE:
          constant = op == OP_ONE;
          constant_now = true;
          push_kind(KIND_VALUE);
          break;
        case OP_PUSHDOUBLE: {
          const double d = load_f64(operand + 2);
          if (std::isfinite(d) && d > -2147483648.0 && d < 2147483648.0) {
            constant = static_cast<i64>(d);
            constant_now = true;
          }
          push_kind(KIND_VALUE);
          break;
        }
        default: {
          if (!opcode_is_valid(op)) {  // a defined stop of the run
            falls_through = false;
            break;
          }
          if (!e.plain) return fail(pos, std::string(kOpcodes[op].mnemonic) + " has no known stack effect");
          const u32 count = e.counted ? load_u16(operand) : 0;
          const u32 taken = e.fixed_pops + count;
          if (!need(taken)) return false;
          if (e.first_symbol && !symbol_slot(taken - 1, "the called name")) return false;
          pop_n(taken);
          for (u8 i = 0; i < e.pushes; ++i) push_kind(e.push_kind[i]);
          break;
        }
      }
      const u32 above_base = (s.frame == kNoFrame ? 0 : s.frame) + s.height;
      if (above_base > max_height) max_height = above_base;
      have_constant = constant_now;
      constant = constant_now ? constant : 0;
      if (!falls_through) break;
      if (target_index(next) >= 0) {
        if (!meet(next, s, pos)) return false;
        break;
      }
      pos = next;
    }
  }
  return true;
}

// Walks a procedure and its nested bodies, adding their heights.
bool walk_procedure(Walker& w, u32 start, u32 end, std::vector<BodyHeight>& heights) {
  u32 height = 0;
  if (!w.walk(start, end, false, kNoStatics, height)) return false;
  heights.push_back({start, height});
  while (!w.pending.empty()) {
    PendingBody b = w.pending.back();
    w.pending.pop_back();
    if (!w.walk(b.begin, b.end, true, b.statics, height)) return false;
    heights.push_back({b.begin, height});
  }
  return true;
}

}  // namespace

bool verify_image(const ProgramImage& image, std::vector<BodyHeight>& heights, VerifyFault& fault) {
  heights.clear();
  std::vector<StaticsUse> uses;
  std::vector<StaticsAlloc> allocs;
  const ModuleSymbol* section = image.section();
  // Each procedure once, however many records name it (the loader saw to
  // it that those all belong to one module).
  struct Start {
    u32 address;
    u32 module;
    u32 record;
  };
  std::vector<Start> starts;
  for (u32 m = 0; m < image.modules.size(); ++m) {
    const ProgramImage::Module& mod = image.modules[m];
    for (u32 k = 1; k < mod.count; ++k) {
      const ModuleSymbol& rec = section[mod.first + k];
      const u32 address = load_u32(rec.address);
      if (address != 0 && !is_data_name(rec.name)) starts.push_back({address, m, mod.first + k});
    }
  }
  std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
    return a.address != b.address ? a.address < b.address : a.record < b.record;
  });
  for (size_t i = 0; i < starts.size(); ++i) {
    if (i > 0 && starts[i].address == starts[i - 1].address) continue;
    const Start& p = starts[i];
    const u32 length = procedure_length(image, p.address);
    Walker w{image.bytes.data(), &section[image.modules[p.module].first], section[p.record].name, &fault, &uses,
             &allocs, {}};
    if (length == 0) return w.fail(p.address, "the procedure does not end with ENDPROC");
    if (!walk_procedure(w, p.address, p.address + length, heights)) return false;
  }

  // Every static used lies inside what every reservation of its symbol
  // makes; each reservation has a constant count.
  std::map<std::string, i64> fewest;  // name -> the smallest reservation
  for (const StaticsAlloc& a : allocs) {
    if (a.count < 0) {
      fault = {a.procedure, a.at, "ALLOCSTATICS " + a.name + " without a constant count before it"};
      return false;
    }
    auto [it, fresh] = fewest.emplace(a.name, a.count);
    if (!fresh && a.count < it->second) it->second = a.count;
  }
  for (const StaticsUse& u : uses) {
    auto it = fewest.find(u.name);
    if (it == fewest.end()) {
      fault = {u.procedure, u.at, "static " + std::to_string(u.highest) + " of " + u.name +
                                      ", whose statics no ALLOCSTATICS reserves"};
      return false;
    }
    if (u.highest > it->second) {
      fault = {u.procedure, u.at, "static " + std::to_string(u.highest) + " outside the " + std::to_string(it->second) +
                                      " statics ALLOCSTATICS " + u.name + " reserves"};
      return false;
    }
  }
  std::sort(heights.begin(), heights.end(), [](const BodyHeight& a, const BodyHeight& b) { return a.offset < b.offset; });
  return true;
}

namespace {

struct ProgramHeights {
  const u8* bytes = nullptr;
  const BodyHeight* heights = nullptr;
  u32 count = 0;
};
ProgramHeights program_heights;

}  // namespace

void set_program_heights(const u8* bytes, const BodyHeight* heights, u32 count) {
  program_heights = {bytes, heights, count};
}

u32 program_body_height(const u8* body) {
  const ProgramHeights& p = program_heights;
  if (!p.bytes || body < p.bytes) return kNoHeight;
  const u64 offset = static_cast<u64>(body - p.bytes);
  const BodyHeight* end = p.heights + p.count;
  const BodyHeight* it =
      std::lower_bound(p.heights, end, offset, [](const BodyHeight& h, u64 at) { return h.offset < at; });
  return it != end && it->offset == offset ? it->height : kNoHeight;
}

u32 code_height(const u8* code, u32 length, bool block) {
  Walker w{code, nullptr, {}, nullptr, nullptr, nullptr, {}};
  u32 height = 0;
  if (!w.walk(0, length, block, 0, height)) return 0;  // trusted code sets its statics as it likes
  u32 most = height;
  while (!w.pending.empty()) {
    PendingBody b = w.pending.back();
    w.pending.pop_back();
    if (!w.walk(b.begin, b.end, true, b.statics, height)) return 0;
    most = std::max(most, height);
  }
  return most;
}

}  // namespace xbr
