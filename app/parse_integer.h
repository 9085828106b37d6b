// The text-to-integer rule of the size prompt and the settings file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pictrim {

// Leading blanks (character 32 only), an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x", "X", "0x" or "0X", running to the end of the text. Decimal values must fit in 32
// signed bits; hexadecimal ones have at most eight significant digits and are read as a 32-bit
// two's-complement pattern, which a "-" negates. Anything else: no value.
std::optional<int32_t> ParseInteger(std::string_view text);

}  // namespace pictrim
