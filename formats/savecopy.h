// Writing the copy in the format its extension selects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "fileio.h"
// The converters, each beside its format's reader: BitmapToBmp, BitmapToJpeg, BitmapToPng,
// BitmapToGif, BitmapToMetafile, BitmapToJpeg2000 and BitmapToTarga.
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

// Writes the bitmap as the copy for targetPath and returns the path written (CopyPathFor). An
// empty bitmap is refused with EInvalidGraphic; with ExistingFile::Keep a file that already has the
// copy's name is never replaced (EFCreateError).
std::string SaveCopy(const TBitmap& bitmap, const std::string& targetPath,
                     ExistingFile existing = ExistingFile::Replace);

}  // namespace pictrim
