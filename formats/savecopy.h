// Writing the copy in the format its extension selects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"
#include "fileio.h"
// The formats a copy can keep, each with its converter beside its reader (BitmapToBmp, BitmapToJpeg,
// BitmapToPng, BitmapToGif, BitmapToMetafile, BitmapToJpeg2000, BitmapToTarga) and its descriptor.
#include "bmp.h"
#include "gif.h"
#include "jpeg.h"
#include "jpeg2000.h"
#include "metafile.h"
#include "png_format.h"
#include "tga.h"

namespace pictrim {

// The path a copy for targetPath is written to: targetPath itself when its lower-cased extension is
// one of .bmp .jpg .png .emf .gif .jp2 .tga, otherwise targetPath with its extension replaced by .jpg.
std::string CopyPathFor(const std::string& targetPath);

// Whether the copy for targetPath is a JPEG file: its extension is .jpg or has no writer of its own.
bool IsJpegCopy(const std::string& targetPath);

struct JpegWithinLimit {
  int Quality;
  std::vector<uint8_t> Bytes;
};

// The JPEG file of the highest quality from 1 to kJpegCopyQuality whose size is at most maxBytes.
// A file's size does not always grow with its quality: the quality is found by bisection, then
// the qualities above its answer are tried as well, a fitting one starting a new round. What it
// guarantees: the file fits, and no quality among the 8 above its quality does, nor any above it
// for a bitmap of at most 65,536 pixels (each quality is encoded at most once, so at most
// kJpegCopyQuality encodings). When none of the qualities 1 to 8 (any quality, for such a small
// bitmap) fits, raises Exception naming finalPath, with the size at quality 1, and saying so when
// the colour profile is what makes the limit impossible. The colour profile, when given, is part
// of every file tried.
JpegWithinLimit BitmapToJpegWithin(const TBitmap& bitmap, uint64_t maxBytes, const std::string& finalPath,
                                   std::span<const uint8_t> colorProfile = {});

// Writes the bitmap as the copy for targetPath and returns the path written (CopyPathFor). An
// empty bitmap is refused with EInvalidGraphic; with ExistingFile::Keep a file that already has the
// copy's name is never replaced (EFCreateError). A maxJpegBytes above 0 limits a JPEG copy's size
// (BitmapToJpegWithin); any other copy with a limit is refused. A colour profile (the picture's
// own, KeptColorProfile) goes into JPEG, PNG and JPEG 2000 copies; the other formats hold none.
// Nothing is written on failure.
std::string SaveCopy(const TBitmap& bitmap, const std::string& targetPath,
                     ExistingFile existing = ExistingFile::Replace, uint64_t maxJpegBytes = 0,
                     std::span<const uint8_t> colorProfile = {});

}  // namespace pictrim
