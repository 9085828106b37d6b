#include "own_rows.h"

#include "errors.h"

namespace pictrim {

namespace {

// Most pixels a streamed picture may have: 65535 x 65535 and a little more, the most that a format
// of 16-bit sides holds. Some layouts cover any number of pixels in a few bytes (a run-length
// bitmap's end record leaves the rest white), and every pixel costs resampling time.
constexpr uint64_t kMaxStreamedPixels = uint64_t{1} << 32;

}  // namespace

void CheckHeaderSize(RowsFor use, int64_t width, int64_t height, const char* format) {
  if (use == RowsFor::Whole) {
    CheckPictureSize<EInvalidGraphic>(width, height, format);
    return;
  }
  CheckStreamedSize<EInvalidGraphic>(width, height, format);
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxStreamedPixels)
    CheckPictureSize<EInvalidGraphic>(width, height, format);
}

}  // namespace pictrim
