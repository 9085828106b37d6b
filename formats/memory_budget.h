// The working-memory budget of the decoders, and the error that refuses a picture which would need
// more.
#pragma once

#include <cstdint>

#include "errors.h"
#include "picture.h"

namespace pictrim {

// Raises EOutOfMemory: decoding the picture would take more working memory than a decoder may use.
[[noreturn]] inline void ThrowOverMemoryBudget(const char* format) {
  throw EOutOfMemory(FormatText("Cannot load %s image: decoding it needs more than the %llu MiB of "
                                "working memory a picture may use",
                                format, static_cast<unsigned long long>(kDecodeMemoryBudget >> 20)));
}

// Refuses the picture when the decoder's working memory (bytes, beside the picture itself:
// decompressed planes, run buffers, coefficient buffers) would exceed the budget. Call it before
// allocating.
inline void CheckMemoryBudget(uint64_t bytes, const char* format) {
  if (bytes > kDecodeMemoryBudget) ThrowOverMemoryBudget(format);
}

}  // namespace pictrim
