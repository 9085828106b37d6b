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

// Older formats.

}  // namespace pictrim
