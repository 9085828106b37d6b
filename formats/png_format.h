// PNG pictures through libpng. (Named png_format.h so as not to hide libpng's own png.h.)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace pictrim {

// Decodes a PNG file of any colour type and bit depth into 24-bit colour: 16-bit samples reduced
// to 8, gray expanded, a palette kept as the picture's palette, an alpha channel drawn over white.
// A file that names transparent colours (a tRNS chunk) has those pixels white and reports itself
// transparent. An RGB colour profile (iCCP) is kept (KeptColorProfile); a damaged one is dropped.
// Chunks other than IHDR, PLTE, tRNS, iCCP, IDAT and IEND are skipped unread; a file may lack its
// IEND chunk. Damaged or truncated data (also a chunk that claims more bytes than the
// file has left) raises EInvalidGraphic "Cannot load PNG image: ...".
TGraphic ReadPng(std::span<const uint8_t> file);

// The copy's file: signature, IHDR (8-bit RGB, not interlaced), iCCP named "ICC Profile" when a
// colour profile is given, tRNS with the transparent colour when the bitmap is transparent, the
// rows Sub-filtered in one zlib stream at the level (0..9) cut into IDAT chunks of at most 65535
// bytes, IEND. An empty bitmap gives no bytes.
std::vector<uint8_t> BitmapToPng(const TBitmap& bitmap, int level, std::span<const uint8_t> colorProfile = {});

// PNG pictures: read (a file that is not interlaced also row by row, as libpng inflates it, the
// file read as it goes; an interlaced one is decoded whole), and written as PNG copies at zlib
// level 8.
extern const PictureFormat PngFormat;

}  // namespace pictrim
