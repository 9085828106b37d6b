// Paint Shop Pro pictures (psp): the composite image, or else the raster layers merged. PSPReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPSP(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
