// SGI pictures (sgi, rgb, rgba, bw): verbatim or run-length encoded, 1 or 2 bytes per channel, 1 to 4 channels. SGIReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadSGI(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
