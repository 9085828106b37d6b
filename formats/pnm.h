// Portable anymaps (ppm, pgm, pbm): P1 to P6, with samples up to 65535. PPMReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPNM(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
