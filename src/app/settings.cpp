// The storage of the numbered settings (see settings.h).
#include "app/settings.h"

namespace xbr {

Settings settings{};

}  // namespace xbr
