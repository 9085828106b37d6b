// TIFF pictures (tiff, tif, fax) through libtiff. (Named tiff_format.h so as not to hide libtiff's tiff.h.)
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes the first page of a TIFF file held in memory (also a TIFF preview inside another
// file): every photometric interpretation libtiff can turn into RGB, CCITT fax included, CIE
// L*a*b* converted to sRGB with LittleCMS, with the orientation tag applied and an alpha channel
// drawn over white. A palette picture keeps its colour map as the picture's palette. Damaged or
// truncated data raises EInvalidGraphic "Cannot load TIFF image: ..."; a picture whose decoding
// would take more working memory than kPictureLimits.workingBytes raises EOutOfMemory.
TGraphic ReadTiff(std::span<const uint8_t> file);

// Packed pixels of the rows converted at a time take at most this much (fewer rows when a strip is
// so large that they would not fit beside it in the budget). A strip of contiguous samples taller
// than that is read by scanline; a row of tiles, or a strip of planes, is converted in parts,
// libtiff decoding it from its start for each.
constexpr uint64_t kMaxTiffRasterBytes = uint64_t{16} << 20;

// The same with another limit for the packed rows, so that reading by scanline and converting in
// parts can be seen at work on small pictures.
TGraphic ReadTiff(std::span<const uint8_t> file, uint64_t maxRasterBytes);

// TIFF pictures as a format: its reader, also row by row (the rows as stored, a chunk of strips or a
// row of tiles converted at a time, or read by scanline from a tall strip, as the file is read; the
// orientation tag as the rows' Orientation), and no writer (their copies are JPEG).
extern const PictureFormat TiffFormat;

}  // namespace pictrim
