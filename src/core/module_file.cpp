// Writing and loading module files (layout in module_file.h and
// docs/module-format.md).
//
// The loader trusts nothing in the file: every count, offset and operand is
// checked against the bytes actually present before anything else looks at
// them, and the checks decode each procedure and each codeblock body
// instruction by instruction, without recursion (a body nested 20,000 deep
// costs a queue entry each, not a stack frame each).
#include "core/module_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "core/opcodes.h"
#include "core/verifier.h"

namespace xbr {

namespace {

// Pads to at least four digits, so 0x1A is shown as 0x001A; larger values take as many digits as
// they need.
std::string hex(u64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<unsigned long long>(v));
  return buf;
}

void put_u16(std::vector<u8>& out, size_t at, u16 v) { store_u16(out.data() + at, v); }
void put_u32(std::vector<u8>& out, size_t at, u32 v) { store_u32(out.data() + at, v); }

// Upper case as the national table has it: a-z and the small letters from
// E0 to FE (except F0 and F7, which have no capital) are lower case.
bool is_lower_letter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF0 && c != 0xF7); }

// Why a record's name is unacceptable; empty when it is fine.  `length` is
// set to the length of the name.
std::string name_problem(const ModuleSymbol& rec, size_t& length) {
  // The search stays inside the field, so a name that fills it without a zero is refused before
  // anything treats it as a C string. On that refusal length is left as the caller set it.
  const void* zero = std::memchr(rec.name, 0, sizeof rec.name);
  if (!zero) return "name not zero-terminated within 59 bytes";
  length = static_cast<size_t>(static_cast<const char*>(zero) - rec.name);
  if (length > static_cast<size_t>(kNameMax)) return "name longer than 58 characters";
  for (size_t i = 0; i < length; ++i) {
    u8 c = static_cast<u8>(rec.name[i]);
    // The byte is compared unsigned, so letters from 0x80 up are not mistaken for control
    // characters. An empty name skips this loop and is accepted; read_module_file then refuses it
    // if the record has an address.
    if (c <= 0x20) return "name contains a blank or control character";
    if (is_lower_letter(c)) return "name is not upper case";
  }
  return {};
}

// A fault found while decoding: what and at which file offset.
struct Fault {
  u32 at = 0;
  std::string what;
};

// A codeblock body still to be checked: its PUSHBLOCK and its byte range.
struct PendingBody {
  // File offset of the instruction that holds the body. It serves the message when the body lacks
  // its ENDBLOCK, as there is then no better instruction to point at.
  u32 pushblock;
  u32 begin;
  u32 end;
};

// Decodes one body starting at `begin`: a procedure (is_proc) up to and
// including its first ENDPROC, which must lie before `limit`; a codeblock
// body exactly up to `limit`, ending with ENDBLOCK.  Checks every operand
// and every jump of this body; nested bodies go to `pending`.
bool check_body(const u8* file, u32 begin, u32 limit, bool is_proc, u32 pushblock, u32 records,
                std::vector<PendingBody>& pending, Fault& fault) {
  // Filled in decoding order, and pos only grows, so the list is sorted as the binary search below
  // requires.
  std::vector<u32> starts;                  // instruction offsets, ascending
  // Targets are kept until the whole body is decoded: a forward jump leads to an instruction that
  // is not yet in starts.
  std::vector<std::pair<u32, i64>> jumps;   // (instruction, target)
  const char* body = is_proc ? "the procedure" : "the codeblock body";
  u32 pos = begin;
  for (;;) {
    // Reaching the limit is the normal end of a codeblock body, but a fault for a procedure, which
    // must have met its ENDPROC before.
    if (pos >= limit) {
      if (is_proc) {
        fault = {pos, "no ENDPROC before the end of the code area"};
        return false;
      }
      break;
    }
    // Only the bytes left in this body are offered, so an instruction that would cross the limit
    // is refused even if the file goes on after it.
    u32 size = instruction_size(file + pos, limit - pos);
    if (size == 0) {
      fault = {pos, std::string(kOpcodes[file[pos]].mnemonic) + " runs past the end of " +
                        (is_proc ? "the code area" : "the codeblock body")};
      return false;
    }
    starts.push_back(pos);
    // op walks over the operands, starting behind the one-byte opcode; pos stays on the
    // instruction so that faults name its start.
    u32 op = pos + 1;
    for (OperandKind kind : kOpcodes[file[pos]].operand) {
      if (kind == OperandKind::NONE) break;
      const u8* p = file + op;
      u32 n = operand_size(kind, p, limit - op);
      switch (kind) {
        case OperandKind::SYM: {
          u16 index = load_u16(p);
          // Index 0 is the module's header record and no symbol, so a module of 5 records accepts
          // 1 to 4.
          if (index == 0 || index >= records) {
            fault = {pos, "symbol index " + std::to_string(index) +
                              (records > 1 ? " outside the module (1.." + std::to_string(records - 1) + ")"
                                           : " in a module without symbols")};
            return false;
          }
          break;
        }
        case OperandKind::PTR:
          fault = {pos, "PTR operand (run-time symbol handles have no place in a module file)"};
          return false;
        case OperandKind::DISP:
          // The displacement counts from the byte after its own two bytes: a jump at 100 with its
          // operand at 101 and displacement -3 leads to 101 + 2 - 3 = 100, itself. Signed 64-bit
          // arithmetic keeps a target before the start of the file negative instead of wrapping it
          // to a large offset.
          jumps.emplace_back(pos, static_cast<i64>(op) + 2 + load_i16(p));
          break;
        case OperandKind::STR:
          // The first byte is the length and the text follows it: with length 3 the text is p[1]
          // to p[3] and p[4] must be zero.
          if (p[1 + p[0]] != 0) {
            fault = {pos, "string literal without its terminating zero byte"};
            return false;
          }
          break;
        case OperandKind::BLK:
          // Only the range is noted here, for check_procedure to take up later. The two-byte
          // length comes first: with op = 201 and length 10 the body is 203 up to, but not
          // including, 213.
          pending.push_back({pos, op + 2, op + 2 + load_u16(p)});
          break;
        default:
          break;
      }
      op += n;
    }
    pos += size;
    // The first ENDPROC closes a procedure whatever bytes follow it; check_procedure passes the
    // end of the code area as the limit, not the procedure's own end.
    if (is_proc && file[starts.back()] == OP_ENDPROC) break;
  }
  // starts is empty for a body of length 0, which has no last instruction to look at and is
  // refused as well.
  if (!is_proc && (starts.empty() || file[starts.back()] != OP_ENDBLOCK)) {
    fault = {pushblock, "codeblock body does not end with ENDBLOCK"};
    return false;
  }
  const u32 end = pos;  // one past the last instruction of the body
  // A target must be the start of an instruction of this same body. The range test comes first, so
  // the narrowing to 32 bits in the search loses nothing; a target just past the last instruction
  // is outside too.
  for (const auto& [at, target] : jumps) {
    if (target < begin || target >= end) {
      fault = {at, "jump target " + (target < 0 ? std::to_string(target) : hex(static_cast<u64>(target))) +
                       " outside " + body};
      return false;
    }
    if (!std::binary_search(starts.begin(), starts.end(), static_cast<u32>(target))) {
      fault = {at, "jump target " + hex(static_cast<u64>(target)) + " inside an instruction"};
      return false;
    }
  }
  return true;
}

// Length of the procedure at `start` up to and including its ENDPROC, which
// check_procedure found before `end`.
u32 procedure_length_in(const u8* file, u32 start, u32 end) {
  // Walks the instructions again instead of searching for the ENDPROC byte, since that value may
  // also occur inside an operand. The test for size 0 keeps the loop from standing still.
  u32 pos = start;
  while (pos < end) {
    const u32 size = instruction_size(file + pos, end - pos);
    const bool last = file[pos] == OP_ENDPROC;
    pos += size;
    if (last || size == 0) break;
  }
  return pos - start;
}

// The procedure at `start` with all its codeblock bodies.
bool check_procedure(const u8* file, u32 start, u32 code_end, u32 records, Fault& fault) {
  std::vector<PendingBody> pending;
  if (!check_body(file, start, code_end, true, 0, records, pending, fault)) return false;
  // Checking a body may add the bodies nested in it, so the loop runs until none is left. The last
  // one found is taken first; that order decides merely which of several faults is reported.
  while (!pending.empty()) {
    PendingBody b = pending.back();
    pending.pop_back();
    if (!check_body(file, b.begin, b.end, false, b.pushblock, records, pending, fault)) return false;
  }
  return true;
}

}  // namespace

// Lays out header, symbol records, module table and code in one buffer of the final size. It
// starts as zeros, and what is not written relies on that: header records, name padding and absent
// addresses. The caller must keep the counts within their fields, 16 bits for modules and 32 bits
// for records and code size.
std::vector<u8> write_module_file(const ImageDef& image) {
  u64 records = 0;
  // Each module has one header record before its symbols: two modules with 3 and 0 symbols make 4
  // + 1 = 5 records.
  for (const auto& m : image.modules) records += 1 + m.symbols.size();
  const u64 code_offset = kModuleFileHeader + records * sizeof(ModuleSymbol) + image.modules.size() * kModuleTableEntry;
  std::vector<u8> out(code_offset + image.code.size(), 0);
  std::memcpy(out.data(), "XBRM", 4);
  put_u16(out, 4, kModuleFileVersion);
  put_u16(out, 6, static_cast<u16>(image.modules.size()));
  put_u32(out, 8, static_cast<u32>(records));
  put_u32(out, 12, static_cast<u32>(image.code.size()));
  u64 index = 0;
  u64 table = kModuleFileHeader + records * sizeof(ModuleSymbol);
  for (const auto& m : image.modules) {
    put_u32(out, table, static_cast<u32>(index));
    put_u32(out, table + 4, static_cast<u32>(1 + m.symbols.size()));
    table += kModuleTableEntry;
    ++index;  // the header record stays all zero
    for (const auto& s : m.symbols) {
      u8* rec = out.data() + kModuleFileHeader + index * sizeof(ModuleSymbol);
      // At most kNameMax bytes are copied, so an overlong name is cut and cannot reach the scope
      // byte at 59.
      std::memcpy(rec, s.name.data(), std::min<size_t>(s.name.size(), kNameMax));
      rec[59] = s.scope;
      // A negative offset means that the symbol has no code here, and its address stays 0.
      // Otherwise the offset within the code becomes a file offset: 0x10 with the code at 0x200 is
      // stored as 0x210.
      if (s.code_offset >= 0) store_u32(rec + 60, static_cast<u32>(code_offset + static_cast<u64>(s.code_offset)));
      ++index;
    }
  }
  if (!image.code.empty()) std::memcpy(out.data() + code_offset, image.code.data(), image.code.size());
  return out;
}

// The checks build on each other: size, module table, records, then code, each reading only what
// the earlier ones have bounded. A structural fault leaves out untouched, but the verifier works
// on the filled image, so after its refusal out holds the rejected program; callers must go by the
// answer.
bool read_module_file(std::vector<u8> bytes, ProgramImage& out, std::string& error, ModuleCheck check) {
  const u64 size = bytes.size();
  // This has to come first, as the fields up to offset 15 are read right after it.
  if (size < kModuleFileHeader) {
    error = "file of " + std::to_string(size) + " bytes is too short for a module file header";
    return false;
  }
  const u8* b = bytes.data();
  if (std::memcmp(b, "XBRM", 4) != 0) {
    error = "not a module file (bad magic)";
    return false;
  }
  if (load_u16(b + 4) != kModuleFileVersion) {
    error = "module file version " + std::to_string(load_u16(b + 4)) + " is not supported (only " +
            std::to_string(kModuleFileVersion) + ")";
    return false;
  }
  const u32 module_count = load_u16(b + 6);
  const u32 record_count = load_u32(b + 8);
  const u32 code_size = load_u32(b + 12);
  // Computed in 64 bits, because a large record count from the file times the record size would
  // wrap in 32 bits and could match a small file.
  const u64 table_offset = kModuleFileHeader + static_cast<u64>(record_count) * sizeof(ModuleSymbol);
  const u64 code_offset = table_offset + static_cast<u64>(module_count) * kModuleTableEntry;
  const u64 expected = code_offset + code_size;
  // The size must match exactly. From here on every record, table entry and code byte the header
  // announces is known to lie inside the buffer.
  if (size != expected) {
    error = "file size " + std::to_string(size) + (size < expected ? " is truncated: the header announces " :
                                                   " does not match the header, which announces ") +
            std::to_string(expected) + " bytes";
    return false;
  }
  // File offsets are kept in 32 bits, so this bound is what makes the two casts below exact.
  if (expected > 0xFFFFFFFFull) {
    error = "module file larger than 4 GiB";
    return false;
  }
  const u32 code_begin = static_cast<u32>(code_offset);
  const u32 code_end = static_cast<u32>(expected);

  // The module table must cover the section contiguously, in order.
  std::vector<ProgramImage::Module> modules(module_count);
  // Number of records covered so far, in 64 bits so that adding a huge count cannot wrap past the
  // test. Counts of 4 and 3 need first records 0 and 4 and leave next at 7, which must be the
  // record count.
  u64 next = 0;
  for (u32 i = 0; i < module_count; ++i) {
    const u8* e = b + table_offset + i * kModuleTableEntry;
    modules[i] = {load_u32(e), load_u32(e + 4)};
    const std::string which = "module " + std::to_string(i + 1) + ": ";
    if (modules[i].first != next) {
      error = which + "starts at record " + std::to_string(modules[i].first) + ", expected " + std::to_string(next);
      return false;
    }
    // An empty module at the end would start at record_count, and the header check further down
    // would read beyond the section.
    if (modules[i].count == 0) {
      error = which + "has no header record";
      return false;
    }
    next += modules[i].count;
    if (next > record_count) {
      error = which + "runs past the " + std::to_string(record_count) + " records of the section";
      return false;
    }
  }
  // The loop catches modules that reach too far; this catches records left over after the last
  // module, or a section with records but no modules.
  if (next != record_count) {
    error = "the module table covers " + std::to_string(next) + " of the " + std::to_string(record_count) +
            " records of the section";
    return false;
  }

  const ModuleSymbol* section = reinterpret_cast<const ModuleSymbol*>(b + kModuleFileHeader);
  static const ModuleSymbol kZero{};
  for (u32 m = 0; m < module_count; ++m) {
    const u32 first = modules[m].first;
    if (std::memcmp(&section[first], &kZero, sizeof kZero) != 0) {
      error = "module " + std::to_string(m + 1) + ": header record " + std::to_string(first) + " is not all zero";
      return false;
    }
    for (u32 k = 1; k < modules[m].count; ++k) {
      const ModuleSymbol& rec = section[first + k];
      std::string where = "record " + std::to_string(first + k) + " (module " + std::to_string(m + 1) + ", index " +
                          std::to_string(k) + ")";
      size_t length = 0;
      std::string problem = name_problem(rec, length);
      if (!problem.empty()) {
        error = where + ": " + problem;
        return false;
      }
      // The name joins the message only now, since it has passed name_problem and is known to end
      // inside its field.
      if (length > 0) where = "record " + std::to_string(first + k) + " " + rec.name + " (module " +
                              std::to_string(m + 1) + ", index " + std::to_string(k) + ")";
      if (rec.scope != SCOPE_PUBLIC && rec.scope != SCOPE_STATIC && rec.scope != SCOPE_INIT &&
          rec.scope != SCOPE_EXIT) {
        error = where + ": scope " + std::to_string(rec.scope) + " is not 0, 1, 2 or 4";
        return false;
      }
      const u32 address = load_u32(rec.address);
      // Address 0 marks a symbol without code in this file, so the address rules do not apply to
      // it.
      if (address == 0) continue;
      if (length == 0) {
        error = where + ": address " + hex(address) + " on a record without a name";
        return false;
      }
      if (address < code_begin || address >= code_end) {
        error = where + ": address " + hex(address) + " outside the code area (" + hex(code_begin) + ".." +
                (code_end > code_begin ? hex(code_end - 1) : std::string("empty")) + ")";
        return false;
      }
    }
  }

  // Every procedure decodes to its ENDPROC, and ends before the next place
  // a record defines: procedures neither overlap nor are shared between
  // modules, so each byte of code is decoded once.
  struct Start {
    u32 address;
    u32 module;
    u32 record;
  };
  std::vector<Start> starts;
  for (u32 m = 0; m < module_count; ++m)
    for (u32 k = 1; k < modules[m].count; ++k) {
      const u32 address = load_u32(section[modules[m].first + k].address);
      if (address != 0) starts.push_back({address, m, modules[m].first + k});
    }
  // Sorting brings records that share an address together. The record number breaks ties, so
  // messages name the lowest record and do not depend on how the sort treats equals.
  std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
    return a.address != b.address ? a.address < b.address : a.record < b.record;
  });
  // Each turn takes all records of one address, i up to but not including j. For addresses 0x300,
  // 0x300 and 0x340 the first turn covers two records and must end by 0x340, the second covers one
  // and may run to the end of the code.
  for (size_t i = 0; i < starts.size();) {
    size_t j = i;
    bool code = false;
    while (j < starts.size() && starts[j].address == starts[i].address) {
      if (starts[j].module != starts[i].module) {
        error = std::string("procedure ") + section[starts[j].record].name + ", offset " + hex(starts[j].address) +
                ": defined by module " + std::to_string(starts[i].module + 1) + " and module " +
                std::to_string(starts[j].module + 1);
        return false;
      }
      // One name that is not a data name is enough to have the bytes decoded. Where all names of
      // an address are data names, nothing there is checked as instructions.
      code = code || !is_data_name(section[starts[j].record].name);
      ++j;
    }
    const u32 address = starts[i].address;
    const u32 next_start = j < starts.size() ? starts[j].address : code_end;
    const char* name = section[starts[i].record].name;
    if (code) {
      Fault fault;
      // Symbol operands are indices within a module, so the limit is the owning module's count;
      // the loop above made sure there is just one owner. Decoding may run to the end of the code,
      // so that a procedure that is too long is reported as running into its neighbour, not as
      // lacking an ENDPROC.
      if (!check_procedure(b, address, code_end, modules[starts[i].module].count, fault)) {
        error = std::string("procedure ") + name + ", offset " + hex(fault.at) + ": " + fault.what;
        return false;
      }
      const u32 end = address + procedure_length_in(b, address, code_end);
      // For the last address next_start is code_end, which a checked procedure cannot pass, so
      // starts[j] in the message always exists.
      if (end > next_start) {
        error = std::string("procedure ") + name + ", offset " + hex(address) + ": runs into the code of " +
                section[starts[j].record].name + " at offset " + hex(next_start);
        return false;
      }
    }
    i = j;
  }

  out.modules = std::move(modules);
  out.record_count = record_count;
  out.code_offset = code_begin;
  out.code_size = code_size;
  out.bytes = std::move(bytes);
  out.heights.clear();
  // A structure check stops here and leaves heights empty; only the verifier fills them.
  if (check == ModuleCheck::STRUCTURE) return true;
  VerifyFault fault;
  if (!verify_image(out, out.heights, fault)) {
    error = "procedure " + fault.procedure + ", offset " + hex(fault.at) + ": " + fault.what;
    return false;
  }
  return true;
}

// Each step runs only while problem is empty, so all failures after opening meet at the single
// fclose below. The full check of the contents is left to read_module_file.
bool load_module_file(const std::string& path, ProgramImage& out, std::string& error, ModuleCheck check) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  // The header says how long the file must be; nothing more is read when it
  // is wrong, and never more than it says (plus the one byte that shows the
  // file goes on), so that no input costs more than its own size.
  std::vector<u8> bytes(kModuleFileHeader);
  const size_t got = std::fread(bytes.data(), 1, kModuleFileHeader, f);
  std::string problem;
  u64 expected = 0;
  if (got < kModuleFileHeader) {
    problem = "file of " + std::to_string(got) + " bytes is too short for a module file header";
  } else if (std::memcmp(bytes.data(), "XBRM", 4) != 0) {
    problem = "not a module file (bad magic)";
  } else {
    // The same sum as in read_module_file, in 64 bits for the same reason, made here before any
    // memory is taken for the rest.
    expected = kModuleFileHeader + static_cast<u64>(load_u32(bytes.data() + 8)) * sizeof(ModuleSymbol) +
               static_cast<u64>(load_u16(bytes.data() + 6)) * kModuleTableEntry + load_u32(bytes.data() + 12);
    if (expected > 0xFFFFFFFFull) problem = "module file larger than 4 GiB";
  }
  // Where the stream cannot seek, the size stays unknown and the reading loop and the extra byte
  // after it find a file that is too short or too long.
  if (problem.empty() && std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size >= 0 && static_cast<u64>(size) != expected)
      problem = "file size " + std::to_string(size) +
                (static_cast<u64>(size) < expected ? " is truncated: the header announces "
                                                   : " does not match the header, which announces ") +
                std::to_string(expected) + " bytes";
    else if (std::fseek(f, kModuleFileHeader, SEEK_SET) != 0)
      problem = "cannot read " + path;
  }
  while (problem.empty() && bytes.size() < expected) {
    // Reading in steps of at most 1 MiB lets memory grow with the bytes that really arrive:
    // 2,500,000 outstanding bytes take steps of 1,048,576, 1,048,576 and 402,848.
    const size_t chunk = static_cast<size_t>(std::min<u64>(expected - bytes.size(), 1u << 20));
    const size_t at = bytes.size();
    bytes.resize(at + chunk);
    const size_t n = std::fread(bytes.data() + at, 1, chunk, f);
    if (n < chunk) {
      // Drops the unfilled tail, so that the message gives the number of bytes really read.
      bytes.resize(at + n);
      problem = "file size " + std::to_string(bytes.size()) + " is truncated: the header announces " +
                std::to_string(expected) + " bytes";
    }
  }
  if (problem.empty() && std::fgetc(f) != EOF)
    problem = "file size does not match the header, which announces " + std::to_string(expected) + " bytes";
  // The error flag must be read before the stream is closed. It is reported only when nothing else
  // was found, so a read error that cuts a step short appears as a truncated file.
  const bool io_error = std::ferror(f) != 0;
  std::fclose(f);
  if (problem.empty() && io_error) problem = "cannot read " + path;
  if (!problem.empty()) {
    error = problem;
    return false;
  }
  return read_module_file(std::move(bytes), out, error, check);
}

// Joins two images into a fresh buffer, with image's records, modules and code before those of
// more. Nothing is checked again, so both must be consistent already and their sums must fit the
// header fields. The code bytes need no change: symbol operands count within their module and
// jumps are relative.
void append_image(ProgramImage& image, const ProgramImage& more) {
  const u32 records = image.record_count + more.record_count;
  const size_t module_count = image.modules.size() + more.modules.size();
  const u32 code_size = image.code_size + more.code_size;
  // The code of both images moves, even the first one's, because the longer section and table now
  // stand before it.
  const u32 code_offset = static_cast<u32>(kModuleFileHeader + static_cast<u64>(records) * sizeof(ModuleSymbol) +
                                           module_count * kModuleTableEntry);
  std::vector<u8> out(static_cast<size_t>(code_offset) + code_size, 0);
  std::memcpy(out.data(), "XBRM", 4);
  put_u16(out, 4, kModuleFileVersion);
  put_u16(out, 6, static_cast<u16>(module_count));
  put_u32(out, 8, records);
  put_u32(out, 12, code_size);

  // Records, with each address moved by as much as its code moves.
  auto copy_records = [&](const ProgramImage& from, u32 first_record, u32 code_base) {
    for (u32 i = 0; i < from.record_count; ++i) {
      ModuleSymbol rec = from.section()[i];
      u32 address = load_u32(rec.address);
      // With the code of from at 0x200 and its new place at 0x500, address 0x230 becomes 0x530.
      // Zero stays zero, as it means no code and is no offset.
      if (address != 0) store_u32(rec.address, address - from.code_offset + code_base);
      std::memcpy(out.data() + kModuleFileHeader + static_cast<size_t>(first_record + i) * sizeof rec, &rec, sizeof rec);
    }
  };
  copy_records(image, 0, code_offset);
  copy_records(more, image.record_count, code_offset + image.code_size);

  std::vector<ProgramImage::Module> modules = image.modules;
  // Record numbers of the second image continue after the first: if image has 7 records, the
  // module that started at 0 in more starts at 7.
  for (const auto& m : more.modules) modules.push_back({m.first + image.record_count, m.count});
  size_t table = kModuleFileHeader + static_cast<size_t>(records) * sizeof(ModuleSymbol);
  for (const auto& m : modules) {
    put_u32(out, table, m.first);
    put_u32(out, table + 4, m.count);
    table += kModuleTableEntry;
  }
  if (image.code_size) std::memcpy(out.data() + code_offset, image.bytes.data() + image.code_offset, image.code_size);
  if (more.code_size)
    std::memcpy(out.data() + code_offset + image.code_size, more.bytes.data() + more.code_offset, more.code_size);

  // The bodies' heights move with their code.
  std::vector<BodyHeight> heights;
  heights.reserve(image.heights.size() + more.heights.size());
  // Offsets are taken relative to the old code area and put on the new one, so this must run while
  // image.code_offset still has its old value.
  for (const BodyHeight& h : image.heights) heights.push_back({h.offset - image.code_offset + code_offset, h.height});
  for (const BodyHeight& h : more.heights)
    heights.push_back({h.offset - more.code_offset + code_offset + image.code_size, h.height});

  // image is replaced only here, after everything has been read from its old bytes and offsets.
  image.bytes = std::move(out);
  image.heights = std::move(heights);
  image.modules = std::move(modules);
  image.record_count = records;
  image.code_offset = code_offset;
  image.code_size = code_size;
}

// Lists procedures in the order of modules and records, not of addresses. Several names for one
// address give one entry each, and symbols with address 0 are left out.
std::vector<ProcedureRef> image_procedures(const ProgramImage& image) {
  std::vector<ProcedureRef> refs;
  const ModuleSymbol* section = image.section();
  for (u32 m = 0; m < image.modules.size(); ++m) {
    for (u32 k = 1; k < image.modules[m].count; ++k) {
      const u32 record = image.modules[m].first + k;
      const u32 address = load_u32(section[record].address);
      if (address != 0) refs.push_back({record, m, address, is_data_name(section[record].name)});
    }
  }
  return refs;
}

// The offset counts from the start of the file, as record addresses do, not from the start of the
// code. The answer 0 stands for an offset outside the code, an instruction that does not fit, or
// code that ends without an ENDPROC.
u32 procedure_length(const ProgramImage& image, u32 offset) {
  const u64 end = static_cast<u64>(image.code_offset) + image.code_size;
  // The end is computed in 64 bits and also held against the real buffer, so an image whose fields
  // claim more code than it has bytes is answered with 0 and not read.
  if (offset < image.code_offset || offset >= end || end > image.bytes.size()) return 0;
  u32 pos = offset;
  while (pos < end) {
    u32 size = instruction_size(image.bytes.data() + pos, static_cast<u32>(end - pos));
    if (size == 0) return 0;
    const bool last = image.bytes[pos] == OP_ENDPROC;
    pos += size;
    if (last) return pos - offset;
  }
  return 0;
}

}  // namespace xbr
