// The loader still being written: it raises a clear error until its own unit replaces it.
#include "loader.h"

namespace pictrim {

TBitmap LoadWorkingBitmap(const std::string&) { throw Exception("LoadWorkingBitmap is not built yet"); }

TBitmap LoadWorkingBitmapFromMemory(std::span<const uint8_t>, const std::string&) {
  throw Exception("LoadWorkingBitmapFromMemory is not built yet");
}

TBitmap BitmapFromPicture(TGraphic&&) { throw Exception("BitmapFromPicture is not built yet"); }

}  // namespace pictrim
