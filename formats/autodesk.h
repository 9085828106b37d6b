// Autodesk Animator pictures (cel, pic): the header with its palette, or a bare 320 x 200 screen. AutodeskReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadAutodesk(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
