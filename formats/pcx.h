// ZSoft Paintbrush pictures (pcx, pcc, scr): 1 to 8 bits in 1 to 4 planes, and 24-bit colour as three planes (a fourth is alpha).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

namespace pictrim {

TGraphic ReadPCX(std::span<const uint8_t> file, const std::string& path);

// ZSoft Paintbrush pictures as a format: its reader, and no writer (their copies are JPEG).
extern const PictureFormat PcxFormat;

}  // namespace pictrim
