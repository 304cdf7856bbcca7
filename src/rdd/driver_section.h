// The driver section: one DriverEntry for each database driver linked into
// the run-time, from which the registry loads a driver by name.
//
// A record names the driver and its entry points with length-prefixed
// texts (one length byte, then the upper-case characters).  In the 32-bit
// executable a record is 64 bytes gathered by the linker between two
// marker sections:
//   0 name, 4 init, 8 u16 entry-point count (1 or 2),
//   12 first entry-point name (always "GETFUNCTABLE"), 16 first entry point,
//   20 second name or null, 24 second entry point, 28..63 zero.
// Here the section is a plain array of records; the 32-bit pointers are
// native pointers and the zero tail is dropped.  A record whose name is
// null is skipped by every scan.
#pragma once

#include "core/types.h"

namespace xbr {

struct MethodTable;

// An entry point is stored untyped and called through the type its name
// implies (GETFUNCTABLE, WEP) after a cast back.
using EntryPoint = void (*)();
using DriverInit = u32 (*)(u32, u32, u32, u32);
// Sets *count to the number of slots; with a table, builds it.  0 = built.
using GetFuncTable = u16 (*)(u16* count, MethodTable* table);
// Called with 0 when the driver is unloaded.
using Wep = u16 (*)(u32);

struct DriverEntry {
  const char* name;
  DriverInit init;  // called with four zeros on the first load; never null
  u16 entryCount;   // entry points that follow, never 0
  const char* firstName;
  EntryPoint first;
  const char* secondName;  // null when there is one entry point
  EntryPoint second;
};

// The records from the start marker up to (not including) the end marker.
const DriverEntry* driver_section_begin();
const DriverEntry* driver_section_end();

}  // namespace xbr
