// Readers still being written: each raises a clear error until its format's own unit replaces it.
#include "errors.h"
#include "readers.h"

namespace pictrim {

#define PENDING_READER(Object, ClassName)                                          \
  static TGraphic Object##Pending(std::span<const uint8_t>, const std::string&) {   \
    throw EInvalidGraphic(ClassName " pictures are not supported yet");             \
  }                                                                                 \
  const PictureReader Object{ClassName, Object##Pending};

// Main formats.
PENDING_READER(MetafileReader, "TMetafile")
PENDING_READER(IconReader, "TIcon")
PENDING_READER(BitmapReader, "TBitmap")
PENDING_READER(JPEGImageReader, "TJPEGImage")
PENDING_READER(PNGObjectReader, "TPNGObject")
PENDING_READER(GIFImageReader, "TGIFImage")
PENDING_READER(Jpeg2000Reader, "TJpeg2000Bitmap")
PENDING_READER(TIFFReader, "TTIFFGraphic")
PENDING_READER(GIFGraphicReader, "TGIFGraphic")
PENDING_READER(PNGGraphicReader, "TPNGGraphic")

// Older formats.

}  // namespace pictrim
