/*
 * Escapes file bytes for messages: 0x20 to 0x7E pass through, and any other byte becomes \x and
 * two lowercase hex digits, so 0x1A gives \x1a.
 */
#include "reader_support.h"

namespace pictrim {

std::string EscapeFileBytes(std::span<const uint8_t> bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    } else {
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
  }
  return text;
}

}  // namespace pictrim
