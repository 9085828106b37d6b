// JPEG 2000 pictures (jp2, j2k, jpc) through OpenJPEG.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes a JP2 file or a raw codestream, told apart by their content, not their extension:
// 1 to 4 components of any precision scaled to 8 bits, gray expanded, YCC converted to RGB,
// CMYK converted, alpha drawn over white. Damaged data raises EJpeg2000Error
// "Cannot load JPEG 2000 image: ...".
TGraphic ReadJpeg2000(std::span<const uint8_t> file);

}  // namespace pictrim
