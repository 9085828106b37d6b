// What a picture reader hands to the loader, and the limits every reader checks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"
#include "byte_source.h"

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

// A picture handed over one stored row at a time, from the file's first row down, while the file is
// read: the sizing job resamples each row as it comes, so the whole picture is never held. The
// header's facts are known once it is open; the rows are like a TGraphic's (24-bit, over white).
class PictureRows {
 public:
  virtual ~PictureRows() = default;

  int32_t Width = 0, Height = 0;  // as the file stores the picture
  // How the stored rows are to be seen (the EXIF / TIFF orientation, 1 to 8; see orientation.h).
  int Orientation = 1;
  TPalette Palette;
  bool Transparent = false;
  std::vector<uint8_t> ColorProfile;
  // Refuses a size that cannot be held as one bitmap, with the format's own error: called before
  // the rows are gathered into a whole picture (streaming needs no such limit).
  void (*CheckWholeSize)(int64_t width, int64_t height, const char* format) = nullptr;
  const char* Format = "";

  // The next stored row (3 * Width bytes: blue, green, red). Damaged data raises the format's
  // error.
  virtual void ReadRow(uint8_t* bgr) = 0;
  // After the last row: whatever the end of the file still has to say.
  virtual void Finish() {}
};

// Opens a picture for reading row by row over source; nullptr when this file must be decoded whole
// (an interlaced or progressive layout), and the source is then left with the caller. On success
// the rows own the source.
using OpenRowsFunction = std::unique_ptr<PictureRows> (*)(std::unique_ptr<ByteSource>& source,
                                                          const std::string& path);

// One picture format: the name its messages give it, its reader, the reader by rows for the formats
// whose files allow it (nullptr otherwise) and, for the formats a copy can keep, its writer
// (nullptr otherwise). Each format's header exports one, defined beside its reader; the registry's
// rows and SaveCopy's extensions point at them.
struct PictureFormat {
  const char* Name;
  ReadPictureFunction Read;
  WritePictureFunction Write;
  OpenRowsFunction OpenRows = nullptr;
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

// While a picture streams, only its sides are limited (to 32 bits, with CheckPictureSize's
// messages); what is held for it stays within kDecodeMemoryBudget.
template <typename E>
void CheckStreamedSize(int64_t width, int64_t height, const char* format) {
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
    CheckPictureSize<E>(width, height, format);
}

}  // namespace pictrim
