// Alias/Wavefront pictures (rla, rpf): run-length encoded channels of 8 or 16 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadRLA(std::span<const uint8_t> file, const std::string& path);

// Alias/Wavefront pictures as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat RlaFormat;

}  // namespace pictrim
