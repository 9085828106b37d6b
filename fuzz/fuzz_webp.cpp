// Fuzzes the WebP reader through the loader.
#include "load_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzLoadPicture(data, size, "fuzz.webp");
}
