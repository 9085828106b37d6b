// What a picture reader hands to the loader, and the limits every reader checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"

namespace pictrim {

// A decoded picture: its pixels at its own size (24-bit; masked or transparent pixels already
// white, as drawing the picture over a white bitmap leaves them), its palette in Image.Palette, and
// whether it reports itself transparent, and the RGB colour profile the file embeds (empty when
// it has none or one that is not kept: KeptColorProfile).
struct TGraphic {
  TBitmap Image;
  bool Transparent = false;
  std::vector<uint8_t> ColorProfile;
};

// A reader decodes a whole file held in memory. `path` is the file's path as the loader was given
// it, for readers that look at companion files (a .pal beside a .cut). Damaged data raises the
// reader's own error class with a clear message; nothing stays allocated.
using ReadPictureFunction = TGraphic (*)(std::span<const uint8_t> file, const std::string& path);

// A writer encodes the copy's whole file in memory, with the settings copies of its format always
// have, and with the picture's colour profile where the format can hold one (an empty span: none).
// An empty bitmap gives no bytes; an encoder failure raises its own error.
using WritePictureFunction = std::vector<uint8_t> (*)(const TBitmap& bitmap,
                                                     std::span<const uint8_t> colorProfile);

// One picture format: the name its messages give it, its reader and, for the formats a copy can
// keep, its writer (nullptr otherwise). Each format's header exports one, defined beside its
// reader; the registry's rows and SaveCopy's extensions point at them.
struct PictureFormat {
  const char* Name;
  ReadPictureFunction Read;
  WritePictureFunction Write;
};

// Largest picture any reader accepts: 2^28 pixels, about 805 MB as a 24-bit bitmap.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

// Largest working memory a decoder may use besides the picture it makes (coefficient buffers,
// decompressed strips, run buffers): a small hostile file must not cost gigabytes. A picture that
// needs more is refused with EOutOfMemory.
constexpr uint64_t kDecodeMemoryBudget = uint64_t{1} << 30;

// Raises E naming the width and height when a declared size is not a picture we can hold.
// Width and height are taken in 64 bits so that no header value can overflow the test.
template <typename E>
void CheckPictureSize(int64_t width, int64_t height, const char* format) {
  if (width < 0 || height < 0)
    throw E(FormatText("Cannot load %s image: invalid size %lld x %lld", format,
                       static_cast<long long>(width), static_cast<long long>(height)));
  if (width > INT32_MAX || height > INT32_MAX ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPicturePixels)
    throw E(FormatText("Cannot load %s image: %lld x %lld pixels is larger than the %llu pixels "
                       "a picture may have",
                       format, static_cast<long long>(width), static_cast<long long>(height),
                       static_cast<unsigned long long>(kMaxPicturePixels)));
}

}  // namespace pictrim
