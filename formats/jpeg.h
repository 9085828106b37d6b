// JPEG pictures (jpeg, jpg, jfif, jpe) through libjpeg.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes a JPEG file at full scale into 24-bit colour: grayscale expanded, CMYK and YCCK (Adobe's
// inverted form included) converted to RGB, and the EXIF orientation applied so that the picture
// stands as it was taken. Never transparent. Damaged data raises EJPEG.
TGraphic ReadJpeg(std::span<const uint8_t> file);

// The orientation (1 to 8) that an EXIF block (the APP1 payload after "Exif\0\0") gives, or 1
// when it gives none or cannot be read.
int ExifOrientation(std::span<const uint8_t> exif);

}  // namespace pictrim
