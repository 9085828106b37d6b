// Encapsulated PostScript (eps): the TIFF or WMF preview of a file with the DOS EPS binary header. The PostScript itself is never run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadEPS(std::span<const uint8_t> file, const std::string& path);

// Encapsulated PostScript as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat EpsFormat;

}  // namespace pictrim
