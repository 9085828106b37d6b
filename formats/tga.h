// Truevision TGA pictures (tga, win, vst, vda, icb): ReadTarga reads them, BitmapToTarga writes the
// TGA copies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture.h"

namespace pictrim {

// Colour-mapped, true-colour and gray pictures, raw or run-length encoded, at 8, 15, 16, 24 and
// 32 bits, in any of the four origins; an alpha channel is composited over white.
TGraphic ReadTarga(std::span<const uint8_t> file, const std::string& path);

// The copy's file: an 18-byte header (run-length true colour, 24 bits, origin at the top left, a
// colour-map length of 256 and entry size of 24 although no map follows), then each row, top row
// first, packed on its own into raw and run packets of at most 128 pixels. An empty bitmap gives no
// bytes; a side above 65535 is refused.
std::vector<uint8_t> BitmapToTarga(const TBitmap& bitmap);

// Truevision TGA pictures: read, and written as TGA copies.
extern const PictureFormat TgaFormat;

}  // namespace pictrim
