// Embedded ICC colour profiles. A picture whose pixels are RGB in some colour space of its own (a
// Display P3 photo) keeps its profile, so that its copy is shown in the same colours; the pixels
// themselves are never converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pictrim {

// Largest profile a picture keeps. Display and camera RGB profiles are a few hundred bytes to a
// few hundred KiB; anything larger is dropped rather than carried into every copy.
constexpr size_t kMaxColorProfileBytes = size_t{4} << 20;

// The profile as it is to be kept: the bytes when they are a whole ICC profile of RGB data (the
// header's data colour space, bytes 16 to 19, is "RGB "), its header's size field equals its
// length, and it is at most kMaxColorProfileBytes long; otherwise nothing. Grey, CMYK and Lab
// profiles are dropped, since every picture becomes RGB pixels.
std::vector<uint8_t> KeptColorProfile(std::span<const uint8_t> profile);

// The JP2 file with its "colr" colour box (method 1, an enumerated colour space) replaced
// by one of method 2 that holds the profile, and the header box's length grown to match. A file
// without such a box is returned unchanged.
std::vector<uint8_t> WithJp2ColorProfile(std::vector<uint8_t> jp2, std::span<const uint8_t> profile);

}  // namespace pictrim
