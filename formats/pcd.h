// Kodak Photo-CD image packs (pcd): the Base image of 768 x 512, turned as the pack says. PCDReader (readers.h) reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPCD(std::span<const uint8_t> file, const std::string& path);

}  // namespace pictrim
