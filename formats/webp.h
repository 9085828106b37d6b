// WebP pictures through libwebp.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes a WebP file, lossy or lossless, into 24-bit colour; an alpha channel is drawn over white.
// Of an animation, the first frame is taken, on its canvas (what the frame leaves uncovered is
// white). WebP has no orientation. Damaged or truncated data raises EInvalidGraphic
// "Cannot load WebP image: ...", a picture whose decoding would need more working memory than
// kPictureLimits.workingBytes raises EOutOfMemory.
TGraphic ReadWebP(std::span<const uint8_t> file);

// WebP pictures as a format: its reader, also row by row (through libwebp's incremental decoder, the
// file read a piece at a time), and no writer (their copies are JPEG).
extern const PictureFormat WebPFormat;

}  // namespace pictrim
