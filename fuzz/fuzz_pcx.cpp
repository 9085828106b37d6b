// Feeds arbitrary bytes to the reader: it must answer with a picture or its own error, and never
// crash, hang or read outside the data.
#include <cstddef>
#include <cstdint>

#include "errors.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    pictrim::PCXReader.Read({data, size}, "fuzz.pcx");
  } catch (const pictrim::Exception&) {
  }
  return 0;
}
