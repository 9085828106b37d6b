// Enhanced metafiles are recorded through GDI, which only the Windows program has.
#include "savecopy.h"

namespace pictrim {

std::vector<uint8_t> BitmapToMetafile(const TBitmap&) {
  throw Exception(
      "Enhanced metafile (.emf) copies are recorded through Windows GDI and need the Windows build "
      "of Pictrim; choose another format");
}

}  // namespace pictrim
