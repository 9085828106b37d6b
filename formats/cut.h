// Dr. Halo pictures (cut), with the palette of the .pal file of the same name beside them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadCUT(std::span<const uint8_t> file, const std::string& path);

// Dr. Halo pictures as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat CutFormat;

}  // namespace pictrim
