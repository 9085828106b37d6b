// HEIF pictures (heic, heif, hif) and AVIF pictures (avif) through libheif, with its libde265
// (HEVC) and dav1d (AV1) decoders.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Decodes the primary image of a HEIF or AVIF file into 24-bit colour. The image is turned and
// mirrored by its irot and imir properties (and cropped by clap) only: an EXIF orientation in the
// file is not applied, since the writers that put one there have already turned the image by the
// properties. 10- and 12-bit samples v become round(v * 255 / (2^bits - 1)); an alpha channel is
// drawn over white. `format` names the format in errors ("HEIF" or "AVIF"): damaged or truncated
// data raises EInvalidGraphic "Cannot load <format> image: ...", a picture whose decoding would
// need more working memory than kPictureLimits.workingBytes raises EOutOfMemory.
TGraphic ReadHeif(std::span<const uint8_t> file, const char* format);

// HEIF and AVIF pictures as formats: their readers, also row by row (libheif decodes the picture
// whole; its rows are converted from libheif's image as they are asked for), and no writer (their
// copies are JPEG). A build
// without libheif keeps them (heif_missing.cpp), and reading one then says what is missing.
extern const PictureFormat HeifFormat;
extern const PictureFormat AvifFormat;

}  // namespace pictrim
