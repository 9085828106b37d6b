#include "own_rows.h"

#include "errors.h"

namespace pictrim {

// Forwards to kPictureLimits. Streaming, only the sides are limited and the pixels to
// kPictureLimits.streamedPixels (with the whole picture's message); the sizing job applies the
// rest of the streaming limits when it plans the copy.
void CheckHeaderSize(RowsFor use, int64_t width, int64_t height, const char* format) {
  if (use == RowsFor::Whole) {
    kPictureLimits.CheckWholePicture<EInvalidGraphic>(width, height, format);
    return;
  }
  kPictureLimits.CheckSides<EInvalidGraphic>(width, height, format);
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kPictureLimits.streamedPixels)
    kPictureLimits.CheckWholePicture<EInvalidGraphic>(width, height, format);
}

}  // namespace pictrim
