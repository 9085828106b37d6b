// Kodak Photo-CD image packs (pcd): the Base image of 768 x 512, turned as the pack says.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPCD(std::span<const uint8_t> file, const std::string& path);

// Photo-CD image packs as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat PcdFormat;

}  // namespace pictrim
