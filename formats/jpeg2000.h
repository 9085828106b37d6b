// JPEG 2000 pictures (jp2, j2k, jpc) through OpenJPEG.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace pictrim {

// Decodes a JP2 file or a raw codestream, told apart by their content, not their extension:
// 1 to 4 components of any precision scaled to 8 bits, gray expanded, YCC converted to RGB,
// CMYK converted, alpha drawn over white. A codestream that lacks only its end marker loads.
// Damaged data raises EJpeg2000Error "Cannot load JPEG 2000 image: ..."; a file that ends before
// its last tile-part does, EInvalidGraphic "Cannot load JPEG 2000 image: the file is truncated"; a
// picture whose samples OpenJPEG would hold in more than kPictureLimits.workingBytes, EOutOfMemory.
TGraphic ReadJpeg2000(std::span<const uint8_t> file);

// The copy's file: a JP2 of one tile, three 8-bit sRGB components, 6 resolution levels, 64 x 64
// code-blocks, LRCP, no component transform, the reversible 5/3 wavelet, and one quality layer at
// the rate Jpeg2000Rate (no truncation when lossless). Its colour box names sRGB, or holds the
// colour profile when one is given. An empty bitmap gives no bytes; failures raise EJpeg2000Error.
std::vector<uint8_t> BitmapToJpeg2000(const TBitmap& bitmap, bool lossless, int quality,
                                      std::span<const uint8_t> colorProfile = {});

// The compression ratio of a lossy copy: raw size n = width x height x 3 over the target size
// t = n x 100 / (115 - quality)^2 + 834, in single precision.
float Jpeg2000Rate(int64_t width, int64_t height, int quality);

// The wavelet's resolution levels: 6, or fewer for a picture with a side below 32 pixels, which
// has no room for six.
int ResolutionLevels(int32_t width, int32_t height);

// JPEG 2000 pictures: read, and written as lossy JP2 copies of quality 90.
extern const PictureFormat Jpeg2000Format;

}  // namespace pictrim
