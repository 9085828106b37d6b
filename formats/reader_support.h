// Reader helpers beyond single pixels (those are in pixels.h; turning a picture by its stored
// orientation is in orientation.h): quoting a file's bytes in an error message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pictrim {

// Bytes that an error message quotes from a file's contents: printable ASCII as it is, every other
// byte as \xNN, so that a message never carries raw bytes of a file into a terminal or a log.
std::string EscapeFileBytes(std::span<const uint8_t> bytes);

}  // namespace pictrim
