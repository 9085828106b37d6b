// Autodesk Animator pictures (cel, pic): the header with its palette, or a bare 320 x 200 screen.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadAutodesk(std::span<const uint8_t> file, const std::string& path);

// Autodesk Animator pictures as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat AutodeskFormat;

}  // namespace pictrim
