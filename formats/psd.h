// Photoshop pictures (psd, pdd): the merged image, in bitmap, grayscale, duotone, indexed, RGB, CMYK and Lab modes, at 1, 8 and 16 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPSD(std::span<const uint8_t> file, const std::string& path);

// Photoshop pictures as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat PsdFormat;

}  // namespace pictrim
