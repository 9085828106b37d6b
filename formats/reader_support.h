// Small pixel helpers shared by the picture readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bitmap.h"

namespace pictrim {

// A colour channel with straight (unassociated) alpha drawn over white, as drawing the picture
// onto the white working bitmap leaves it.
inline uint8_t BlendOverWhite(uint32_t value, uint32_t alpha) {
  return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// The same for a channel already multiplied by its alpha; damaged data (value > alpha) saturates.
inline uint8_t PremultipliedOverWhite(uint32_t value, uint32_t alpha) {
  uint32_t result = value + (255 - alpha);
  return static_cast<uint8_t>(result > 255 ? 255 : result);
}

// Bytes that an error message quotes from a file's contents: printable ASCII as it is, every other
// byte as \xNN, so that a message never carries raw bytes of a file into a terminal or a log.
std::string EscapeFileBytes(std::span<const uint8_t> bytes);

}  // namespace pictrim
