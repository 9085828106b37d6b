#include "loader.h"

#include <new>
#include <utility>
#include <vector>

#include "errors.h"
#include "fileio.h"
#include "paths.h"
#include "registry.h"

namespace pictrim {

// What a reader accepts is what the job may hold: a picture that loads can be worked on.
static_assert(kMaxPicturePixels == kMaxBitmapPixels);

namespace {

// The format for the path's extension (without its dot, as the path spells it).
const PictureFormat& FormatFor(const std::string& path) {
  std::string extension = ExtractFileExt(path);
  if (!extension.empty()) extension.erase(0, 1);
  const PictureFormat* format = FindPictureReader(extension);
  if (!format) throw EInvalidGraphic(FormatText("Unknown picture file extension (.%s)", extension.c_str()));
  return *format;
}

[[noreturn]] void ThrowOutOfMemory(const std::string& path) {
  throw EOutOfMemory(FormatText("Not enough memory to load the picture \"%s\".", path.c_str()));
}

TBitmap Decode(const PictureFormat& format, std::span<const uint8_t> file, const std::string& path,
               std::vector<uint8_t>* colorProfile) {
  TGraphic picture = format.Read(file, path);
  if (colorProfile) *colorProfile = std::move(picture.ColorProfile);
  return BitmapFromPicture(std::move(picture));
}

}  // namespace

TBitmap LoadWorkingBitmap(const std::string& path, std::vector<uint8_t>* colorProfile) {
  const PictureFormat& format = FormatFor(path);
  try {
    // The file is open only while it is read; decoding works on the bytes in memory.
    std::vector<uint8_t> file = ReadWholeFile(path);
    return Decode(format, file, path, colorProfile);
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(path);
  }
}

TBitmap LoadWorkingBitmapFromMemory(std::span<const uint8_t> file, const std::string& path,
                                    std::vector<uint8_t>* colorProfile) {
  const PictureFormat& format = FormatFor(path);
  try {
    return Decode(format, file, path, colorProfile);
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(path);
  }
}

TBitmap BitmapFromPicture(TGraphic&& picture) {
  // The reader has already put the picture over white (masked and transparent pixels white), so
  // its pixels become the working bitmap as they are, palette included.
  TBitmap bitmap = std::move(picture.Image);
  bitmap.Transparent = picture.Transparent;
  bitmap.SetTransparentMode(tmAuto);
  return bitmap;
}

}  // namespace pictrim
