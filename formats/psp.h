// Paint Shop Pro pictures (psp): the composite image, or else the raster layers merged.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPSP(std::span<const uint8_t> file, const std::string& path);

// Paint Shop Pro pictures as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat PspFormat;

}  // namespace pictrim
