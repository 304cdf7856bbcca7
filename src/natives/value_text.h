// The text a value is shown as by QOUT, OUTERR and the like.
#pragma once

#include "core/types.h"
#include "values/item.h"

namespace xbr {

// Text and length of the value; null (length 0) for values without text.
// The text stays valid until the next call.  A numeric Item's width and
// decimals are normalised in place.
const char* ValueToText(Item& it, u32* length);

// The DTOC text of a day number in the current date format into
// destination (room for 11 bytes), zero terminated; returns its length.
u32 ValueDateText(char* destination, u32 day);

}  // namespace xbr
