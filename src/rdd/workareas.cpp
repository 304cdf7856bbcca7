// Workareas: naming one by number or alias, opening a table into one
// (UseArea), the registration of an opened table with its fields and alias,
// and the default close and release every driver ends with.
//
// A table is registered only once everything can succeed: the alias is
// checked before a field is linked, so an alias error (answered with
// default or not) leaves the area free and nothing half-registered.
#include "rdd/workareas.h"

#include <cstring>

#include "core/memory.h"
#include "core/settings.h"
#include "core/symbols.h"
#include "errors/error_object.h"
#include "errors/raise.h"
#include "macro/evaluate.h"
#include "rdd/database.h"
#include "rdd/driver_registry.h"
#include "rdd/method_table.h"
#include "rdd/workarea.h"
#include "values/api.h"
#include "values/frame.h"
#include "values/heap.h"
#include "values/stack.h"

namespace xbr {

namespace {

constexpr u16 kFileMissing = 1005;
constexpr u16 kNoDriver = 1015;

// The alias text without the blanks around it, upper case, in a buffer of
// 59 bytes; false when it is not a valid name.
bool alias_name(const char* text, char* out) {
  const u32 n = static_cast<u32>(std::strlen(text));
  if (!IsSimpleName(text, n)) return false;
  simple_name(text, n, out);
  return true;
}

void unlink_field(FieldRecord* f) {
  for (FieldRecord** p = &f->name->fields; *p; p = &(*p)->next) {
    if (*p == f) {
      *p = f->next;
      break;
    }
  }
  f->next = nullptr;
}

// Removes from every parent's list the relations whose child is wa.
void drop_child_relations(WorkArea* wa) {
  for (u16 n = 1; n < kAreaCount && wa->parentCount > 0; ++n) {
    WorkArea* parent = area_table[n];
    if (!parent) continue;
    for (Relation** p = &parent->relations; *p;) {
      Relation* r = *p;
      if (r->child != wa) {
        p = &r->next;
        continue;
      }
      *p = r->next;
      if (r->keyBlock) pool_release(r->keyBlock);
      if (r->keyText) pool_release(r->keyText);
      mem_free(r);
      --wa->parentCount;
    }
  }
  wa->parentCount = 0;
}

}  // namespace

u16 AreaNumberOf(const Item& it) {
  if (it.type & MASK_NUMERIC) {
    const double v = it.type == T_DOUBLE ? it.v.d : it.v.l;
    return v >= 0 && v < kAreaCount ? static_cast<u16>(v) : 0;
  }
  if (!(it.type & MASK_STRING)) return 0;
  const u8* s = reinterpret_cast<const u8*>(string_text(it));
  const u32 n = it.length();
  u32 i = 0;
  while (i < n && s[i] == ' ') ++i;
  if (i < n && s[i] >= '0' && s[i] <= '9') {
    // Counted without wrapping: "65537" names no area.
    u32 v = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9' && v < kAreaCount) v = v * 10 + (s[i++] - '0');
    return v < kAreaCount ? static_cast<u16>(v) : 0;
  }
  char name[kNameMax + 1];
  u32 m = 0;
  while (i < n && m < static_cast<u32>(kNameMax) && s[i] != ' ') name[m++] = static_cast<char>(s[i++]);
  name[m] = 0;
  DynSymbol* sym = find_or_create(name);
  if (sym->area == 0 && raise_no_alias(sym) == kUnwind) return 0xFFFF;
  return sym->area;
}

WorkArea* no_current_workarea() {
  raise_no_workarea("DBCMD", 2001);
  return nullptr;
}

void UseArea(const Item* new_area, const Item* driver, const Item* file, const Item* alias, const Item* shared,
             const Item* read_only) {
  errors.net_error = 0;
  if ((new_area && new_area->type == T_LOGICAL && new_area->v.u) || current_area_number() == 0) SelectArea(0);
  if (WorkArea* open = area_table[current_area_number()]) {
    u16 status = open->methods->close(open);
    if (status == 0) status = open->methods->release(open);
    if (status != 0) return;
  }
  OpenInfo info{};
  info.area = current_area_number();

  MethodTable* table = nullptr;
  if (driver && (driver->type & MASK_STRING) && driver->length() >= 2) {
    char name[kDriverNameMax + 1];
    const u32 n = driver->length() < kDriverNameMax ? driver->length() : kDriverNameMax;
    std::memcpy(name, string_text(*driver), n);
    name[n] = 0;
    if (driverExists(name)) table = acquireDriver(name);
  } else if (const char* stored = stored_default_driver()) {
    table = acquireDriver(stored);
  }
  if (!table) {
    raise_argument("DBCMD", kNoDriver, 0);
    return;
  }
  if (!file || !(file->type & MASK_STRING)) {
    releaseDriver(table);
    raise_argument("DBCMD", kFileMissing, 0);
    return;
  }
  char* file_name = mem_strndup(string_text(*file), file->length());
  // An empty or blank alias is no alias: the table takes its file's name.
  char* alias_text = nullptr;
  if (alias && (alias->type & MASK_STRING)) {
    const char* a = string_text(*alias);
    u32 n = alias->length();
    while (n > 0 && a[n - 1] == ' ') --n;
    if (n > 0) alias_text = mem_strndup(a, alias->length());
  }
  info.fileName = file_name;
  info.alias = alias_text;
  info.shared = shared && shared->type == T_LOGICAL ? shared->v.u : !settings.logical[SET_EXCLUSIVE];
  info.readOnly = read_only && read_only->type == T_LOGICAL ? read_only->v.u : 0;

  WorkArea* wa = new_workarea(table);
  if (!wa) {
    area_table[current_area_number()] = nullptr;
    make_area_current(current_area_number());
  } else if (table->open(wa, &info) != 0) {
    table->release(wa);
  }
  mem_free(file_name);
  mem_free(alias_text);
}

WorkArea* new_workarea(MethodTable* table) {
  u16 size = 0;
  table->structSize(nullptr, &size);
  auto* wa = static_cast<WorkArea*>(mem_alloc_zero(size));
  wa->methods = table;
  if (table->newArea(wa) == 0) return wa;
  mem_free(wa);
  releaseDriver(table);
  return nullptr;
}

void CloseArea() {
  if (WorkArea* wa = current_workarea()) {
    if (wa->methods->close(wa) == 0) wa->methods->release(wa);
  }
}

u16 register_area(WorkArea* wa, OpenInfo* info) {
  DynSymbol* sym = nullptr;
  if (info->alias && info->alias[0]) {
    char name[kNameMax + 1];
    const bool valid = alias_name(info->alias, name);
    if (valid) sym = find_or_create(name);
    if (!valid || sym->area > 0) {
      ErrorDescriptor d{};
      d.severity = 2;
      d.subsystem = "DBCMD";
      d.operation = info->alias;
      d.flags = EF_CANDEFAULT;
      d.gencode = valid ? 18 : 17;
      d.subcode = valid ? 1011 : 1010;
      const u16 status = wa->methods->error(wa, &d);
      // Answered with default or not, the table is not opened.
      return status ? status : 1;
    }
  }
  wa->area = info->area;
  for (u16 i = 0; i < wa->fieldCount; ++i) {
    FieldRecord& f = wa->fields[i];
    f.next = f.name->fields;
    f.name->fields = &f;
    f.area = wa->area;
  }
  wa->alias = sym;
  if (sym) sym->area = wa->area;
  area_table[wa->area] = wa;
  if (wa->area == current_area_number()) area_table[0] = wa;
  return 0;
}

u16 default_close(WorkArea* wa) {
  wa->methods->clearFilter(wa);
  wa->methods->clearRel(wa);
  wa->methods->clearLocate(wa);
  if (wa->parentCount > 0) drop_child_relations(wa);
  // Only a registered area's fields are on their names' chains.
  if (wa->area)
    for (u16 i = 0; i < wa->fieldCount; ++i) unlink_field(&wa->fields[i]);
  if (wa->alias) {
    wa->alias->area = 0;
    wa->alias = nullptr;
  }
  return 0;
}

u16 default_release(WorkArea* wa) {
  mem_free(wa->fields);
  wa->fields = nullptr;
  if (wa->result) pool_release(wa->result);
  wa->result = nullptr;
  if (wa->area && area_table[wa->area] == wa) area_table[wa->area] = nullptr;
  if (area_table[0] == wa) area_table[0] = nullptr;
  u16 status = 0;
  if (wa->methods) {
    status = releaseDriver(wa->methods);
    wa->methods = nullptr;
  }
  mem_free(wa);
  return status;
}

}  // namespace xbr
