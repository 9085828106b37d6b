// JPEG pictures (jpeg, jpg, jfif, jpe) through libjpeg.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace pictrim {

// Decodes a JPEG file at full scale into 24-bit colour: grayscale expanded, CMYK and YCCK (Adobe's
// inverted form included) converted to RGB, and the EXIF orientation applied so that the picture
// stands as it was taken. Never transparent. Damaged data raises EJPEG; a file that ends before
// its last row of pixels (a missing end-of-image marker or trailing metadata is no loss) raises
// EInvalidGraphic "Cannot load JPEG image: the file is truncated"; a picture whose coefficient
// buffers would exceed kPictureLimits.workingBytes raises EOutOfMemory, and a progressive file with more
// scans than 16 passes over the largest picture would take (scans times pixels) raises EJPEG.
TGraphic ReadJpeg(std::span<const uint8_t> file);

// The copy's file: baseline JFIF 1.01 (density unit 0, 1 x 1) from libjpeg's defaults, YCbCr
// 4:2:0, the standard tables scaled for quality (1..100), standard Huffman tables, no restart
// markers, the floating-point DCT; a colour profile, when given, in APP2 "ICC_PROFILE" markers
// after the JFIF marker. An empty bitmap gives no bytes; an encoder failure raises EJPEG
// "JPEG error #<message number>" (41 for a side above 65500).
std::vector<uint8_t> BitmapToJpeg(const TBitmap& bitmap, int quality, std::span<const uint8_t> colorProfile = {});

// The quality of JPEG copies.
constexpr int kJpegCopyQuality = 90;

// JPEG pictures: read, and written as JPEG copies of quality kJpegCopyQuality.
extern const PictureFormat JpegFormat;

}  // namespace pictrim
