// Windows icons (ico): the own reader, through ByteReader.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes the largest image of an icon file (the deepest of equally large ones): a DIB with its
// AND mask (masked pixels white) or a PNG image. Icons always report themselves transparent.
// Damaged data raises EInvalidGraphic "Cannot load ICO image: ..." (or the PNG reader's error).
TGraphic ReadIcon(std::span<const uint8_t> file);

// Windows icons as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat IcoFormat;

}  // namespace pictrim
