// SGI pictures (sgi, rgb, rgba, bw): verbatim or run-length encoded, 1 or 2 bytes per channel, 1 to 4 channels.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadSGI(std::span<const uint8_t> file, const std::string& path);

// SGI pictures as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat SgiFormat;

}  // namespace pictrim
