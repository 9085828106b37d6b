// Encapsulated PostScript (eps): the TIFF or WMF preview of a file with the DOS EPS binary header. The PostScript itself is never run. EPSReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadEPS(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
