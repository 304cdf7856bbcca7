// The driver registry: the drivers the INIT procedures registered, each
// loaded from the driver section on first use, counted by its users and
// unloaded when the last one lets go; and the default driver.
//
// Names are compared normalised: cut to 58 characters, trailing blanks
// removed, a to z in upper case.  The registry only grows (32 records at
// most); loading fills a record's entry and MethodTable, unloading clears
// them and keeps the name and type.
#pragma once

#include "core/types.h"
#include "rdd/driver_section.h"

namespace xbr {

struct MethodTable;

inline constexpr u16 kDriverNameMax = 58;
inline constexpr u16 kMaxDrivers = 32;
inline constexpr u16 kUnlistedDriverType = 255;  // never shown by RDDLIST

struct RddDriver {
  char name[60];              // normalised, zero-terminated
  u16 type;                   // as given to RDDREGISTER
  const DriverEntry* entry;   // null while not loaded
  u16 refs;                   // holders of the MethodTable
  MethodTable* table;         // built by GETFUNCTABLE, or null
};

struct DriverRegistry {
  RddDriver drivers[kMaxDrivers];  // in registration order
  i8 count;
};
extern DriverRegistry driver_registry;

// Status codes of the registry operations.
enum DriverStatus : u16 {
  DRV_OK = 0,
  DRV_NOT_REGISTERED = 1,   // null name, or no record of that name
  DRV_ALREADY_REGISTERED = 2,
  DRV_REGISTERED = 3,       // appended
  DRV_NOT_IN_SECTION = 4,
  DRV_NO_TABLE_ENTRY = 5,   // no GETFUNCTABLE entry point
  DRV_TABLE_FAILED = 6,     // GETFUNCTABLE null, or it failed
  DRV_UNKNOWN = 7,          // releaseDriverByName of an unregistered name
  DRV_NO_PARENT = 8,        // inheritTable could not load the parent
  DRV_REGISTRY_FULL = 9,    // 32 drivers are registered already
};

// out receives at most 58 characters and a zero (59 bytes).
void normalise_driver_name(char* out, const char* name);

// A record of that name in the driver section whose first entry point is
// GETFUNCTABLE.
bool driverExists(const char* name);
u16 registerDriver(const char* name, u16 type);
// DRV_OK with *out set to the loaded record, or the failure.
u16 loadDriver(const char* name, RddDriver** out);
// The table with one more reference taken, or null.
MethodTable* acquireDriver(const char* name);
u16 releaseDriver(MethodTable* table);
u16 releaseDriverByName(const char* name);
void unloadDriver(RddDriver* driver);
// The record of a normalised-equal name, or null.
RddDriver* find_driver(const char* name);

// The entry point of that name (upper-cased, at most 64 characters), or null.
EntryPoint find_entry_point(const DriverEntry* entry, const char* wanted);

// Builds table: the parent's complete table (the default table when
// parentName is null), saved into superTable, then every non-null slot of
// overrides on top.  0, or DRV_NO_PARENT.
u16 inheritTable(MethodTable* table, const MethodTable* overrides, MethodTable* superTable, const char* parentName);

// The default driver: the stored name, or "DBFNTX" when none was set (fatal
// 9006 unless "DBFNTX" is registered with type 1).
const char* DefaultDriverName();
// The stored default, null when none was set.
const char* stored_default_driver();
void set_default_driver(const char* name);  // normalises a copy
// Start-up: no default set (nothing is freed; the heap is new).
void forget_default_driver();

// Shutdown: every registered driver unloaded in registration order, the
// default name freed; the registry is left empty for a later start.
void release_drivers();

}  // namespace xbr
