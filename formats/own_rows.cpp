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

bool ReadSourceWithinBudget(ByteSource& source, std::vector<uint8_t>& file) {
  const uint64_t size = source.Size();
  if (size > kDecodeMemoryBudget) return false;
  file.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < file.size()) {
    const size_t n = source.Read(file.data() + done, file.size() - done);
    if (n == 0) break;
    done += n;
  }
  source.ThrowIfFailed();
  file.resize(done);  // a file that shrank while it was read is what was there
  return true;
}

}  // namespace pictrim
