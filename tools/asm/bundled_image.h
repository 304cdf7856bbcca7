// The bundled program: the module file assembled at build time from
// src/sysprocs/*.xasm (file names in sorted order give the link order) by
// `xbr-asm-host embed`, which writes the definitions below into a generated
// source file of the build directory.
#pragma once

namespace xbr {

extern const unsigned char kBundledImage[];
extern const unsigned int kBundledImageSize;

}  // namespace xbr
