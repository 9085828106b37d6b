// PNG pictures through libpng. (Named png_format.h so as not to hide libpng's own png.h.)
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes a PNG file of any colour type and bit depth into 24-bit colour: 16-bit samples reduced
// to 8, gray expanded, a palette kept as the picture's palette, an alpha channel drawn over white.
// A file that names transparent colours (a tRNS chunk) has those pixels white and reports itself
// transparent. Damaged data raises EInvalidGraphic "Cannot load PNG image: ...".
TGraphic ReadPng(std::span<const uint8_t> file);

}  // namespace pictrim
