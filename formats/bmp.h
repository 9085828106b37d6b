// Windows bitmaps (bmp, rle, dib): the own reader, through ByteReader.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace pictrim {

// Decodes a BMP file, or a packed DIB without the file header: BITMAPCOREHEADER, INFOHEADER and
// the V2 to V5 headers; 1, 4, 8, 16, 24 and 32 bits per pixel; BI_RGB, BI_RLE8, BI_RLE4,
// BI_BITFIELDS and BI_ALPHABITFIELDS; rows bottom-up or top-down. A colour table of 1 to 8-bit
// pictures becomes the picture's palette; pixels that run-length data skips stay white; an alpha
// channel that bit fields name is drawn over white. Damaged data raises EInvalidGraphic
// "Cannot load BMP image: ...".
TGraphic ReadBmp(std::span<const uint8_t> file);

// Decodes the DIB of an icon image: a header whose height counts the colour rows and the AND mask
// rows below them. Masked pixels are white; a 32-bit image with alpha is drawn over white by its
// alpha instead. Errors name the ICO format.
TGraphic ReadIconDib(std::span<const uint8_t> dib);

// The copy's file: a 14-byte file header and a 40-byte information header, 24 bits per pixel,
// rows bottom-up padded to 4 bytes; a palette the bitmap carries (at most 256 entries) goes in
// between as the colour table, counted in colours-used and the pixel offset. An empty bitmap gives
// no bytes.
std::vector<uint8_t> BitmapToBmp(const TBitmap& bitmap);

// Windows bitmaps: read, and written as BMP copies.
extern const PictureFormat BmpFormat;

}  // namespace pictrim
