// GIF pictures through giflib.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace pictrim {

// Decodes the first image of a GIF file onto a white canvas of the logical screen's size (grown
// to hold the image where it reaches beyond it). Its colour table becomes the picture's palette;
// a transparent index leaves those pixels white and makes the picture transparent. A file that
// ends right after the image's pixel data (no block terminator, no trailer) loads. Damaged data
// raises EInvalidGraphic "Cannot load GIF image: ...": "the file is truncated" when it ends
// earlier, and a message naming an LZW minimum code size above 8, which giflib does not decode.
TGraphic ReadGif(std::span<const uint8_t> file);

// The copy's file: the bitmap reduced to 256 colours (the Windows default palette's 20 around up
// to 236 octree colours), each pixel mapped to its nearest entry, as a GIF 87a with one local
// colour table and LZW minimum code size 8. A transparent bitmap gets an optimised table with a
// transparent entry and is a GIF 89a. An empty bitmap gives no bytes; a side above 65535 is refused.
std::vector<uint8_t> BitmapToGif(const TBitmap& bitmap);

// GIF pictures: read (also row by row, a line decoded as each is asked for), and written as GIF
// copies.
extern const PictureFormat GifFormat;

}  // namespace pictrim
