// Storage of the 46 numbered settings.  Other parts read them directly by
// number (settings.logical[SET_EXACT], settings.text[SET_PATH] ...); the
// settings function that xBase code calls is built on the same arrays.
//
// Kinds: logical settings are 0/1 bytes, number settings u16, text settings a
// tracked zero-terminated block or null (null reads as the empty text),
// setting 34 a pair of characters.  Only the array of a setting's own kind
// is meaningful for it.
#pragma once

#include "app/types.h"

namespace xbr {

enum SettingNumber : u8 {
  SET_EXACT = 1,
  SET_FIXED = 2,
  SET_DECIMALS = 3,
  SET_DATEFORMAT = 4,
  SET_EPOCH = 5,
  SET_PATH = 6,
  SET_DEFAULT = 7,
  SET_EXCLUSIVE = 8,
  SET_SOFTSEEK = 9,
  SET_DELETED = 11,
  SET_COLOR = 15,
  SET_DEVICE = 20,
  SET_DELIMCHARS = 34,
  SET_COUNT = 46,
};

struct Settings {
  u8 logical[SET_COUNT + 1];
  u16 number[SET_COUNT + 1];
  char* text[SET_COUNT + 1];
  char pair[2];
};
extern Settings settings;

// Back to the values before start-up (the storage of text settings must have
// been freed).
void reset_settings();

// The text of a text setting; never null.
inline const char* setting_text(int n) { return settings.text[n] ? settings.text[n] : ""; }

}  // namespace xbr
