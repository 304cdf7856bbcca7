// The C++ source that carries a module file inside the xbr executable: it
// defines kBundledImage and kBundledImageSize of bundled_image.h.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace xbr {

// `sources` are only named in the generated file's header comment.
std::string embed_source(const std::vector<std::string>& sources, const std::vector<u8>& bytes);

}  // namespace xbr
