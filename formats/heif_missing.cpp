// HEIF and AVIF pictures in a build without libheif (the Windows build, for now): the registry keeps
// its rows, so such files pass the picture test as everywhere, and reading one says what is missing.
#include "errors.h"
#include "heif.h"

namespace pictrim {

TGraphic ReadHeif(std::span<const uint8_t>, const char* format) {
  throw EInvalidGraphic(FormatText("Cannot load %s image: this build of the program does not include "
                                   "libheif, which reads HEIF and AVIF pictures",
                                   format));
}

namespace {

TGraphic ReadHeifFile(std::span<const uint8_t> file, const std::string&) { return ReadHeif(file, "HEIF"); }
TGraphic ReadAvifFile(std::span<const uint8_t> file, const std::string&) { return ReadHeif(file, "AVIF"); }

}  // namespace

const PictureFormat HeifFormat{"HEIF", ReadHeifFile, nullptr};
const PictureFormat AvifFormat{"AVIF", ReadAvifFile, nullptr};

}  // namespace pictrim
