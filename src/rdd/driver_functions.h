// The built-in functions of the driver registry, as xBase calls them:
// RDDREGISTER(cName, nType), RDDSETDEFAULT([cName]) and RDDLIST([nType]).
#pragma once

namespace xbr {

void fn_rddregister();
void fn_rddsetdefault();
void fn_rddlist();  // DriverList

}  // namespace xbr
