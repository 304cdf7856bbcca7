// The bytes of a DBF file (docs/dbf-format.md): the 32-byte header, the
// 32-byte field descriptors ended by 0x0D, the records and the end mark, and
// the conversion of each field's bytes to and from values.
//
// A file is trusted only as far as it has been checked: the header length
// must hold the descriptors and their terminator and lie within the file,
// every field must have a known type and a width the record length covers,
// and the record count may not exceed what the file holds.  Anything else is
// the corruption error (32/1012), raised before a byte of a record is read.
#include <cstring>

#include "convert/dates.h"
#include "convert/numbers.h"
#include "core/memory.h"
#include "core/national.h"
#include "core/symbols.h"
#include "platform/clock.h"
#include "rdd/dbf/dbf_area.h"
#include "values/heap.h"

namespace xbr {

namespace {

constexpr u16 kCorrupt = 1012;
constexpr u16 kDataType = 1020;
constexpr u16 kDataWidth = 1021;
constexpr u16 kBadField = 1026;  // create: a field description the file cannot hold

u16 corrupt(DbfArea* a) { return dbf_error(a, 32, kCorrupt, 0, file_last_error(), a->tableName); }

// The width a field takes in the record for its type letter; 0 for a
// letter the driver does not read.
struct FieldShape {
  u16 type;
  u16 typeExt;
  u16 len;
  u16 dec;
};

bool shape_of(const u8* d, FieldShape* out) {
  const u8 letter = Upper(d[11]);
  *out = FieldShape{0, 0, d[16], 0};
  switch (letter) {
    case 'C':
      out->type = T_STRING;
      out->len = static_cast<u16>(d[16] | (d[17] << 8));
      return out->len != 0;
    case 'N':
    case 'F':
      out->type = T_DOUBLE;
      out->typeExt = letter == 'F' ? 70 : 0;
      out->dec = d[17];
      return out->len != 0;
    // Dates, logicals and memo references have one width; a file that
    // claims another is not one this driver can read safely.
    case 'D':
      out->type = T_DATE;
      return d[16] == 8;
    case 'L':
      out->type = T_LOGICAL;
      return d[16] == 1;
    case 'M':
      out->type = T_MEMO;
      return d[16] == 10;
    default:
      return false;
  }
}

bool is_name_char(u8 c, bool first) {
  if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && c >= '0' && c <= '9';
}

u16 bad_field(DbfArea* a, const char* name) {
  ErrorDescriptor d{};
  d.severity = 2;
  d.gencode = 1;
  d.subcode = kBadField;
  d.operation = name;
  d.filename = a->tableName;
  return a->methods->error(a, &d);
}

// The date of a field's eight characters YYYYMMDD, the year as written;
// blanks, or anything but eight digits, are the empty date.
i32 field_date(const char* bytes) {
  u32 part[3] = {0, 0, 0};
  const u32 width[3] = {4, 2, 2};
  for (u32 i = 0, k = 0; k < 3; ++k) {
    for (u32 n = 0; n < width[k]; ++n, ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return 0;
      part[k] = part[k] * 10 + static_cast<u32>(bytes[i] - '0');
    }
  }
  return DateFromCalendar(static_cast<u16>(part[2]), static_cast<u16>(part[1]), static_cast<u16>(part[0]));
}

// The field's text in the record buffer.
char* field_bytes(DbfArea* a, u16 index) {
  return reinterpret_cast<char*>(a->buffer + a->fieldOffsets[index]);
}

}  // namespace

u16 read_header(DbfArea* a) {
  u8 h[kDbfHeaderSize];
  const u32 got = file_read_at(a->table, 0, h, kDbfHeaderSize);
  if (got != kDbfHeaderSize || (h[0] != kVersionPlain && h[0] != kVersionMemo)) return corrupt(a);
  std::memcpy(a->header, h, kDbfHeaderSize);
  a->headerLen = load_u16(h + 8);
  a->recordLen = load_u16(h + 10);
  a->recCount = load_u32(h + 4);
  const u64 size = file_size(a->table);
  // At least one descriptor and its terminator, all within the file.
  if (size == kNoFileSize || a->headerLen < kDbfHeaderSize + kDescriptorSize + 1 || a->headerLen > size ||
      a->recordLen < 2)
    return corrupt(a);

  const u32 area_bytes = a->headerLen - kDbfHeaderSize;
  u8* d = static_cast<u8*>(mem_alloc(area_bytes));
  u16 status = 0;
  u32 n = 0;
  if (file_read_at(a->table, kDbfHeaderSize, d, area_bytes) != area_bytes) status = corrupt(a);
  // The descriptors run up to the 0x0D that ends them; spare header room
  // after it is allowed.
  while (status == 0 && n * kDescriptorSize < area_bytes && d[n * kDescriptorSize] != 0x0D) {
    if ((n + 1) * kDescriptorSize > area_bytes || n >= kMaxFields) status = corrupt(a);
    else ++n;
  }
  if (status == 0 && (n == 0 || n * kDescriptorSize >= area_bytes)) status = corrupt(a);
  if (status == 0) status = a->methods->setFieldExtent(a, static_cast<u16>(n));
  a->recordLen = 1;
  for (u32 i = 0; status == 0 && i < n; ++i) {
    const u8* desc = d + i * kDescriptorSize;
    char name[12] = {};
    u32 len = 0;
    while (len < 11 && desc[len]) {
      name[len] = static_cast<char>(desc[len]);
      ++len;
    }
    FieldShape shape;
    if (len == 0 || name[0] == ' ' || !shape_of(desc, &shape)) {
      status = corrupt(a);
      break;
    }
    FieldInfo info{name, shape.type, shape.typeExt, shape.len, shape.dec};
    status = a->methods->addField(a, &info);
  }
  mem_free(d);
  if (status != 0) return status;
  // The fields must fit the record the header announces, and the records
  // the header counts must be in the file.
  const u32 placed = a->recordLen;
  a->recordLen = load_u16(a->header + 10);
  if (placed > a->recordLen) return corrupt(a);
  const u32 held = count_from_size(a);
  if (a->recCount > held) return corrupt(a);
  // An exclusive table also sees records a shared writer appended before it
  // died, whose header was never rewritten.
  if (!a->shared && held > a->recCount) a->recCount = held;
  a->hasMemo = h[0] == kVersionMemo;
  for (u16 i = 0; i < a->fieldCount; ++i)
    if (a->fields[i].type == T_MEMO) a->hasMemo = 1;
  return 0;
}

u16 validate_fields(DbfArea* a) {
  if (a->fieldCount == 0 || a->fieldCount > kMaxFields) return bad_field(a, "");
  for (u16 i = 0; i < a->fieldCount; ++i) {
    const FieldRecord& f = a->fields[i];
    const char* name = symbol_name(f.name);
    const u32 n = static_cast<u32>(std::strlen(name));
    bool ok = n >= 1 && n <= 10;
    for (u32 k = 0; ok && k < n; ++k) ok = is_name_char(static_cast<u8>(name[k]), k == 0);
    // Names are symbols, upper case already: the same symbol twice is a repeat.
    for (u16 j = 0; ok && j < i; ++j) ok = a->fields[j].name != f.name;
    switch (f.type) {
      case T_STRING: ok = ok && f.len >= 1; break;
      case T_LONG:
      case T_DOUBLE: ok = ok && f.len >= 1 && f.len <= 255 && (f.dec == 0 || f.dec + 2 <= f.len); break;
      // addField gave dates, logicals and memos their one width.
      case T_DATE:
      case T_LOGICAL:
      case T_MEMO: break;
      default: ok = false;
    }
    if (!ok) return bad_field(a, name);
  }
  if (a->recordLen > 0xFFFF) return bad_field(a, "");
  return 0;
}

u16 write_new_file(DbfArea* a) {
  const u32 n = a->fieldCount;
  a->headerLen = kDescriptorSize * n + 34;
  const u32 bytes = kDescriptorSize * n + 3;
  u8* d = static_cast<u8*>(mem_alloc_zero(bytes));
  for (u32 i = 0; i < n; ++i) {
    u8* desc = d + i * kDescriptorSize;
    const FieldRecord& f = a->fields[i];
    char name[11] = {};
    a->methods->fieldName(a, static_cast<u16>(i + 1), name);
    std::memcpy(desc, name, std::strlen(name));
    switch (f.type) {
      case T_LOGICAL: desc[11] = 'L'; desc[16] = 1; break;
      case T_LONG:
      case T_DOUBLE: desc[11] = 'N'; desc[16] = static_cast<u8>(f.len); desc[17] = static_cast<u8>(f.dec); break;
      case T_DATE: desc[11] = 'D'; desc[16] = 8; break;
      case T_STRING: desc[11] = 'C'; store_u16(desc + 16, f.len); break;
      case T_MEMO: desc[11] = 'M'; desc[16] = 10; a->hasMemo = 1; break;
    }
  }
  d[n * kDescriptorSize] = 0x0D;
  d[n * kDescriptorSize + 1] = 0x00;
  d[n * kDescriptorSize + 2] = kEndOfFile;
  std::memset(a->header, 0, kDbfHeaderSize);
  u16 status = write_header(a);
  if (status == 0 && file_write_at(a->table, kDbfHeaderSize, d, bytes) != bytes)
    status = dbf_error(a, 20, 1004, EF_CANDEFAULT, file_last_error(), a->tableName);
  mem_free(d);
  a->tableWritten = 1;
  return status;
}

u16 write_header(DbfArea* a) {
  u8* h = a->header;
  h[0] = a->hasMemo ? kVersionMemo : kVersionPlain;
  platform::SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  // The year byte counts from 1900, as every reader of the format expects.
  h[1] = static_cast<u8>(now.wYear >= 1900 ? (now.wYear - 1900) & 0xFF : 0);
  h[2] = static_cast<u8>(now.wMonth);
  h[3] = static_cast<u8>(now.wDay);
  store_u32(h + 4, a->recCount);
  store_u16(h + 8, static_cast<u16>(a->headerLen));
  store_u16(h + 10, static_cast<u16>(a->recordLen));
  std::memset(h + 12, 0, 16);
  std::memset(h + 30, 0, 2);
  if (file_write_at(a->table, 0, h, kDbfHeaderSize) != kDbfHeaderSize)
    return dbf_error(a, 24, 1011, 0, file_last_error(), a->tableName);
  a->headerStale = 0;
  a->tableWritten = 1;
  return 0;
}

u16 write_end_mark(DbfArea* a) {
  if (!page_cache_flush(&a->cache)) return dbf_error(a, 24, 1011, 0, file_last_error(), a->tableName);
  const u64 at = a->headerLen + static_cast<u64>(a->recCount) * a->recordLen;
  const u8 mark = kEndOfFile;
  if (file_write_at(a->table, at, &mark, 1) != 1 || !file_set_size(a->table, at + 1))
    return dbf_error(a, 24, 1011, 0, file_last_error(), a->tableName);
  page_cache_forget_from(&a->cache, at + 1);
  a->tableWritten = 1;
  return 0;
}

u16 dbf_set_field_extent(WorkArea* wa, u16 count) {
  DbfArea* a = dbf(wa);
  if (u16 status = dbf_super.setFieldExtent(wa, count)) return status;
  mem_free(a->fieldOffsets);
  a->fieldOffsets = static_cast<u16*>(mem_alloc_zero(static_cast<u32>(count) * sizeof(u16) + sizeof(u16)));
  return 0;
}

u16 dbf_add_field(WorkArea* wa, FieldInfo* info) {
  DbfArea* a = dbf(wa);
  if (a->fieldCount >= a->fieldExtent) return 0;
  if (info->type == T_DATE) info->len = 8;
  else if (info->type == T_LOGICAL) info->len = 1;
  else if (info->type == T_MEMO) info->len = 10;
  // Offsets are u16: a record that grows past 65,535 bytes is refused at
  // create, and the offsets of such fields are never used.
  a->fieldOffsets[a->fieldCount] = static_cast<u16>(a->recordLen > 0xFFFF ? 0xFFFF : a->recordLen);
  a->recordLen += info->len;
  return dbf_super.addField(wa, info);
}

u16 dbf_get_value(WorkArea* wa, u16 index, Item* value) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  if (a->closing) return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
  if (u16 status = ensure_loaded(a)) return status;
  if (index >= a->fieldCount) return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
  const FieldRecord& f = a->fields[index];
  const char* bytes = field_bytes(a, index);
  if (f.type == T_DOUBLE || f.type == T_LONG) {  // the commonest, asked first
    value->v.d = FieldTextToNumber(bytes, f.len);
    value->type = T_DOUBLE;
    return 0;
  }
  switch (f.type) {
    case T_DATE:
      value->v.bits = 0;
      value->v.u = static_cast<u32>(field_date(bytes));
      return 0;
    case T_LOGICAL: {
      const char c = bytes[0];
      value->v.bits = 0;
      value->v.u = c == 'T' || c == 't' || c == 'Y' || c == 'y';
      return 0;
    }
    case T_STRING: {
      // The prepared string has the field's width; a value of another
      // length gets only what fits.
      char* out = const_cast<char*>(string_text(*value));
      const u32 n = value->length() < f.len ? value->length() : f.len;
      std::memcpy(out, bytes, n);
      return 0;
    }
    case T_MEMO:
      return get_memo_value(a, index, value);
    default:
      return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
  }
}

u16 dbf_put_value(WorkArea* wa, u16 index, Item* value) {
  DbfArea* a = dbf(wa);
  if (u16 status = pending_relation(a)) return status;
  if (a->closing || index >= a->fieldCount) return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
  if (u16 status = ensure_loaded(a)) return status;
  if (!a->positioned) return 0;  // the phantom record takes no values
  if (!a->hot)
    if (u16 status = wa->methods->goHot(wa)) return status;
  const FieldRecord& f = a->fields[index];
  char* bytes = field_bytes(a, index);
  const u16 t = value->type;
  if (t == T_LOGICAL) {
    if (f.type != T_LOGICAL) return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
    bytes[0] = value->v.u ? 'T' : 'F';
    return 0;
  }
  if (t == T_LONG || t == T_DOUBLE) {
    if (f.type != T_LONG && f.type != T_DOUBLE) return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
    // Laid out first, so that the record keeps its old text unless the
    // error block accepts the asterisks.
    char text[256];
    if (t == T_LONG) FormatFixed(value->v.l, f.len, f.dec, text);
    else FormatFixed(value->v.d, f.len, f.dec, text);
    if (text[0] == '*') {
      const u16 status = dbf_error(a, 34, kDataWidth, EF_CANDEFAULT, 0, a->tableName);
      if (status != 0) return status;
    }
    std::memcpy(bytes, text, f.len);
    return 0;
  }
  if (t == T_DATE) {
    if (f.type != T_DATE) return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
    const i32 day = static_cast<i32>(value->v.u);
    char digits[kDateDigits];
    DateToDigits(digits, day);
    // Only a date the field can give back is stored (years 1 to 2999).
    if (day >= 1 && field_date(digits) != day)
      return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
    std::memcpy(bytes, digits, kDateDigits);
    return 0;
  }
  if (t == T_STRING || t == T_MEMO) {
    if (f.type == T_MEMO) return put_memo_value(a, index, value);
    if (f.type != T_STRING) return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
    const u32 n = value->length() < f.len ? value->length() : f.len;
    std::memcpy(bytes, string_text(*value), n);
    std::memset(bytes + n, ' ', f.len - n);
    return 0;
  }
  return dbf_error(a, 33, kDataType, 0, 0, a->tableName);
}

}  // namespace xbr
