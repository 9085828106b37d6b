// TIFF pictures (tiff, tif, fax) through libtiff. (Named tiff_format.h so as not to hide libtiff's tiff.h.)
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes the first page of a TIFF file held in memory (also a TIFF preview inside another
// file): every photometric interpretation libtiff can turn into RGB, CCITT fax included, with the
// orientation tag applied and an alpha channel drawn over white. A palette picture keeps its
// colour map as the picture's palette. Damaged data raises EInvalidGraphic
// "Cannot load TIFF image: ...".
TGraphic ReadTiff(std::span<const uint8_t> file);

}  // namespace pictrim
