// The body every fuzz target shares: load the input as an in-memory file of the target's format.
// Only the system's own errors are expected; anything else (a crash, a sanitizer report, another
// exception) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "errors.h"
#include "loader.h"
#include "registry.h"

inline int FuzzLoadPicture(const uint8_t* data, size_t size, const char* name) {
  static const bool registered = (pictrim::RegisterPictureTypes(), true);
  (void)registered;
  try {
    pictrim::TBitmap bitmap = pictrim::LoadWorkingBitmapFromMemory({data, size}, name);
    // Touch the corners, so that a bitmap of the wrong size shows under the sanitizers.
    if (!bitmap.Empty()) {
      volatile uint8_t sink = bitmap.ScanLine(0)[0];
      sink = bitmap.ScanLine(bitmap.Height() - 1)[bitmap.Stride() - 1];
      (void)sink;
    }
  } catch (const pictrim::Exception&) {
  }
  return 0;
}
