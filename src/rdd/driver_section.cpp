// The driver section of the built-in drivers (layout in driver_section.h).
#include "rdd/driver_section.h"

#include "rdd/builtin_drivers.h"

namespace xbr {

namespace {

// Length bytes in octal: a hex escape would swallow the letters that follow.
const DriverEntry kDriverSection[] = {
    {"\006DBFNTX", dbfntx_init, 2, "\014GETFUNCTABLE", reinterpret_cast<EntryPoint>(dbfntx_get_func_table),
     "\003WEP", reinterpret_cast<EntryPoint>(dbfntx_wep)},
    {"\003DBF", dbf_init, 1, "\014GETFUNCTABLE", reinterpret_cast<EntryPoint>(dbf_get_func_table), nullptr,
     nullptr},
    {"\005PGSQL", pgsql_init, 2, "\014GETFUNCTABLE", reinterpret_cast<EntryPoint>(pgsql_get_func_table),
     "\003WEP", reinterpret_cast<EntryPoint>(pgsql_wep)},
};

}  // namespace

const DriverEntry* driver_section_begin() { return kDriverSection; }
const DriverEntry* driver_section_end() { return kDriverSection + sizeof kDriverSection / sizeof kDriverSection[0]; }

}  // namespace xbr
