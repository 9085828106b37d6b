// GIF pictures through giflib.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes the first image of a GIF file onto a white canvas of the logical screen's size (grown
// to hold the image where it reaches beyond it). Its colour table becomes the picture's palette;
// a transparent index leaves those pixels white and makes the picture transparent. Damaged data
// raises EInvalidGraphic "Cannot load GIF image: ...".
TGraphic ReadGif(std::span<const uint8_t> file);

}  // namespace pictrim
