// Dr. Halo pictures (cut), with the palette of the .pal file of the same name beside them. CUTReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadCUT(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
