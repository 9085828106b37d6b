// Writing the copy in the format its extension selects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "tga.h"  // BitmapToTarga

namespace pictrim {

// The path a copy for targetPath is written to: targetPath itself when its lower-cased extension is
// one of .bmp .jpg .png .emf .gif .jp2 .tga, otherwise targetPath with its extension replaced by .jpg.
std::string CopyPathFor(const std::string& targetPath);

// Writes the bitmap as the copy for targetPath and returns the path written (CopyPathFor).
std::string SaveCopy(const TBitmap& bitmap, const std::string& targetPath);

// The converters: the finished file's bytes.
std::vector<uint8_t> BitmapToBmp(const TBitmap& bitmap);
std::vector<uint8_t> BitmapToJpeg(const TBitmap& bitmap, int quality);
std::vector<uint8_t> BitmapToPng(const TBitmap& bitmap, int level);
std::vector<uint8_t> BitmapToGif(const TBitmap& bitmap);
std::vector<uint8_t> BitmapToMetafile(const TBitmap& bitmap);
std::vector<uint8_t> BitmapToJpeg2000(const TBitmap& bitmap, bool lossless, int quality);

// The compression ratio of a lossy JPEG 2000 copy: raw size n = width x height x 3 over the target
// size t = n x 100 / (115 - quality)^2 + 834, in single precision.
float Jpeg2000Rate(int64_t width, int64_t height, int quality);
// The wavelet's resolution levels for a JPEG 2000 copy: 6, or fewer for a picture with a side below
// 32 pixels, which has no room for six.
int ResolutionLevels(int32_t width, int32_t height);

}  // namespace pictrim
