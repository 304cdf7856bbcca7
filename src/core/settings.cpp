// The storage of the numbered settings (see settings.h).
#include "core/settings.h"

#include <cstring>

#include "core/memory.h"

namespace xbr {

namespace {
Settings initial_settings() {
  Settings s{};
  s.logical[45] = 1;  // the one setting that is not 0 before start-up
  return s;
}
}  // namespace

Settings settings = initial_settings();

void reset_settings() { settings = initial_settings(); }

void set_setting_text(int n, const char* text) {
  mem_free(settings.text[n]);
  settings.text[n] = mem_strndup(text, static_cast<u32>(std::strlen(text)));
}

}  // namespace xbr
