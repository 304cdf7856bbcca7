// The driver registry, driver loading and unloading, the entry-point lookup,
// table inheritance and the default driver (see driver_registry.h).
//
// Reference counting: every acquireDriver takes one reference and every
// releaseDriver gives one back; a driver that inherits from a parent also
// holds one reference on the parent while its own table exists (taken when
// the table is built, given back by the child's WEP), so that unloading the
// child never takes the parent's table from under an area that still uses
// the parent directly.
#include "rdd/driver_registry.h"

#include <cstring>

#include "core/memory.h"
#include "core/national.h"
#include "core/exit.h"
#include "rdd/method_table.h"

namespace xbr {

DriverRegistry driver_registry;

namespace {

char* default_name = nullptr;  // owned, normalised; null while none was set

bool names_equal(const u8* counted, const char* name) {
  const u32 n = static_cast<u32>(std::strlen(name));
  return counted[0] == n && std::memcmp(counted + 1, name, n) == 0;
}

const u8* counted(const char* text) { return reinterpret_cast<const u8*>(text); }

// The first section record whose name is exactly the normalised name.
const DriverEntry* section_record(const char* normalised) {
  for (const DriverEntry* e = driver_section_begin(); e != driver_section_end(); ++e)
    if (e->name && names_equal(counted(e->name), normalised)) return e;
  return nullptr;
}

// The routine a driver runs when it is unloaded, when it has one.
void call_wep(const DriverEntry* entry) {
  if (EntryPoint wep = find_entry_point(entry, "WEP")) reinterpret_cast<Wep>(wep)(0);
}

// Whether an entry point of that name is listed; *out is its (possibly null)
// address.  A stored name matches when its bytes, over its own length, equal
// the wanted text upper-cased (at most 64 characters).
bool lookup_entry(const DriverEntry* entry, const char* wanted, EntryPoint* out) {
  // Zero beyond the wanted text, so a stored name of any length compares safely.
  u8 text[256] = {};
  for (u32 i = 0; i < 64 && wanted[i]; ++i) {
    const u8 c = static_cast<u8>(wanted[i]);
    text[i] = c >= 'a' && c <= 'z' ? Upper(c) : c;
  }
  auto matches = [&](const char* name) {
    return name && std::memcmp(counted(name) + 1, text, counted(name)[0]) == 0;
  };
  if (matches(entry->firstName)) {
    *out = entry->first;
    return true;
  }
  if (matches(entry->secondName)) {
    *out = entry->second;
    return true;
  }
  return false;
}

RddDriver* find_normalised(const char* normalised) {
  for (i8 i = 0; i < driver_registry.count; ++i)
    if (std::strcmp(driver_registry.drivers[i].name, normalised) == 0) return &driver_registry.drivers[i];
  return nullptr;
}

}  // namespace

void normalise_driver_name(char* out, const char* name) {
  u32 n = 0;
  while (n < kDriverNameMax && name[n]) ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  for (u32 i = 0; i < n; ++i) {
    const u8 c = static_cast<u8>(name[i]);
    out[i] = static_cast<char>(c >= 'a' && c <= 'z' ? Upper(c) : c);
  }
  out[n] = 0;
}

bool driverExists(const char* name) {
  char wanted[kDriverNameMax + 1];
  normalise_driver_name(wanted, name);
  for (const DriverEntry* e = driver_section_begin(); e != driver_section_end(); ++e) {
    if (!e->name || !names_equal(counted(e->name), wanted)) continue;
    // Only the length byte and the first 11 letters of the entry name count.
    if (e->init && e->entryCount != 0 && e->firstName && std::memcmp(e->firstName, "\014GETFUNCTABL", 12) == 0)
      return true;
  }
  return false;
}

RddDriver* find_driver(const char* name) {
  char wanted[kDriverNameMax + 1];
  normalise_driver_name(wanted, name);
  return find_normalised(wanted);
}

u16 registerDriver(const char* name, u16 type) {
  char wanted[kDriverNameMax + 1];
  normalise_driver_name(wanted, name);
  if (find_normalised(wanted)) return DRV_ALREADY_REGISTERED;
  // A full registry says so instead of answering as if the driver were added.
  if (driver_registry.count >= static_cast<i8>(kMaxDrivers)) return DRV_REGISTRY_FULL;
  RddDriver& d = driver_registry.drivers[driver_registry.count++];
  d = RddDriver{};
  std::strcpy(d.name, wanted);
  d.type = type;
  return DRV_REGISTERED;
}

EntryPoint find_entry_point(const DriverEntry* entry, const char* wanted) {
  EntryPoint found = nullptr;
  lookup_entry(entry, wanted, &found);
  return found;
}

u16 loadDriver(const char* name, RddDriver** out) {
  if (!name) return DRV_NOT_REGISTERED;
  char wanted[kDriverNameMax + 1];
  normalise_driver_name(wanted, name);
  RddDriver* d = find_normalised(wanted);
  if (!d) return DRV_NOT_REGISTERED;
  if (!d->entry) {
    const DriverEntry* e = section_record(wanted);
    if (!e) return DRV_NOT_IN_SECTION;
    d->entry = e;
    e->init(0, 0, 0, 0);
  }
  const DriverEntry* e = d->entry;
  EntryPoint entry_point = nullptr;
  const bool listed = lookup_entry(e, "GETFUNCTABLE", &entry_point);
  if (!entry_point) {
    call_wep(e);
    d->entry = nullptr;
    return listed ? DRV_TABLE_FAILED : DRV_NO_TABLE_ENTRY;
  }
  GetFuncTable get = reinterpret_cast<GetFuncTable>(entry_point);
  u16 count = 0;
  get(&count, nullptr);
  if (!d->table) {
    // Every driver of this run-time answers the full 92 slots.
    d->table = static_cast<MethodTable*>(mem_alloc_zero(sizeof(MethodTable)));
    if (get(&count, d->table) != 0) {
      // A half-built table must not be handed out by the next load.
      mem_free(d->table);
      d->table = nullptr;
      return DRV_TABLE_FAILED;
    }
  }
  *out = d;
  return DRV_OK;
}

MethodTable* acquireDriver(const char* name) {
  RddDriver* d = nullptr;
  if (loadDriver(name, &d) != DRV_OK) return nullptr;
  ++d->refs;
  return d->table;
}

u16 releaseDriver(MethodTable* table) {
  for (i8 i = 0; i < driver_registry.count; ++i) {
    RddDriver& d = driver_registry.drivers[i];
    if (d.table != table) continue;
    if (d.refs > 0 && --d.refs == 0) unloadDriver(&d);
    break;
  }
  return 0;
}

u16 releaseDriverByName(const char* name) {
  RddDriver* d = find_driver(name);
  if (!d) return DRV_UNKNOWN;
  // A count already at 0 stays there: it never wraps round to a holder.
  if (d->refs > 0 && --d->refs == 0) unloadDriver(d);
  return 0;
}

void unloadDriver(RddDriver* driver) {
  if (driver->entry) call_wep(driver->entry);
  mem_free(driver->table);
  driver->entry = nullptr;
  driver->refs = 0;
  driver->table = nullptr;
}

u16 inheritTable(MethodTable* table, const MethodTable* overrides, MethodTable* superTable, const char* parentName) {
  if (!parentName) {
    *table = default_methods();
  } else {
    RddDriver* parent = nullptr;
    if (loadDriver(parentName, &parent) != DRV_OK) return DRV_NO_PARENT;
    ++parent->refs;  // given back by the child's WEP
    *table = *parent->table;
  }
  *superTable = *table;
#define XBR_OVERRIDE_SLOT(index, name, ...) \
  if (overrides->name) table->name = overrides->name;
  XBR_METHOD_SLOTS(XBR_OVERRIDE_SLOT)
#undef XBR_OVERRIDE_SLOT
  return 0;
}

const char* DefaultDriverName() {
  if (default_name) return default_name;
  RddDriver* d = find_normalised("DBFNTX");
  if (!d || d->type != 1) fatal(9006);
  return "DBFNTX";
}

const char* stored_default_driver() { return default_name; }

void set_default_driver(const char* name) {
  char normalised[kDriverNameMax + 1];
  normalise_driver_name(normalised, name);
  mem_free(default_name);
  default_name = mem_strndup(normalised, static_cast<u32>(std::strlen(normalised)));
}

void forget_default_driver() { default_name = nullptr; }

void release_drivers() {
  for (i8 i = 0; i < driver_registry.count; ++i) unloadDriver(&driver_registry.drivers[i]);
  mem_free(default_name);
  default_name = nullptr;
  driver_registry = DriverRegistry{};
}

}  // namespace xbr
