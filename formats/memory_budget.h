// The decoders' working-memory check under the names that some readers still call; both forward
// to kPictureLimits (picture_limits.h).
#pragma once

#include <cstdint>

#include "picture_limits.h"

namespace pictrim {

// Raises EOutOfMemory: decoding the picture would take more working memory than a decoder may use.
[[noreturn]] inline void ThrowOverMemoryBudget(const char* format) {
  kPictureLimits.CheckWorkingBytes(UINT64_MAX, format);
  throw EOutOfMemory("");  // not reached
}

// Refuses the picture when the decoder's working memory (bytes, beside the picture itself) would
// exceed the limit. Call it before allocating.
inline void CheckMemoryBudget(uint64_t bytes, const char* format) { kPictureLimits.CheckWorkingBytes(bytes, format); }

}  // namespace pictrim
