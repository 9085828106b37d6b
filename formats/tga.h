// Truevision TGA pictures (tga, win, vst, vda, icb). TargaReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

// Colour-mapped, true-colour and gray pictures, raw or run-length encoded, at 8, 15, 16, 24 and
// 32 bits, in any of the four origins; an alpha channel is composited over white.
TGraphic ReadTarga(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
