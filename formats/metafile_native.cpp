// Metafiles in the native build: there is no GDI to play them.
#include "bytereader.h"
#include "metafile.h"

namespace pictrim {

TGraphic ReadMetafile(std::span<const uint8_t>) {
  ThrowInvalidPicture("metafile", "metafiles (.wmf, .emf) can only be read by the Windows program");
}

namespace {

TGraphic ReadMetafileFile(std::span<const uint8_t> file, const std::string&) { return ReadMetafile(file); }

}  // namespace

const PictureFormat MetafileFormat{"metafile", ReadMetafileFile,
                                    [](const TBitmap& bitmap, std::span<const uint8_t>) { return BitmapToMetafile(bitmap); }};

// Enhanced metafiles are recorded through GDI, which only the Windows program has.
std::vector<uint8_t> BitmapToMetafile(const TBitmap&) {
  throw Exception(
      "Enhanced metafile (.emf) copies are recorded through Windows GDI and need the Windows build "
      "of Pictrim; choose another format");
}

}  // namespace pictrim
