// Portable anymaps (ppm, pgm, pbm): P1 to P6, with samples up to 65535.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPNM(std::span<const uint8_t> file, const std::string& path);

// Portable anymaps as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat PnmFormat;

}  // namespace pictrim
