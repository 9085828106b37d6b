#include "savecopy.h"

#include <utility>

#include "fileio.h"
#include "paths.h"

namespace pictrim {

namespace {

// The extensions whose copies keep their format, compared exactly after lower-casing A to Z, with
// the format whose writer makes the copy. Every other extension gives a JPEG copy named .jpg.
const PictureFormat* CopyFormatFor(const std::string& targetPath) {
  static const struct {
    const char* Extension;
    const PictureFormat* Format;
  } kCopyFormats[] = {
      {".bmp", &BmpFormat}, {".jpg", &JpegFormat},     {".png", &PngFormat}, {".emf", &MetafileFormat},
      {".gif", &GifFormat}, {".jp2", &Jpeg2000Format}, {".tga", &TgaFormat},
  };
  std::string key = LowerCaseAscii(ExtractFileExt(targetPath));
  for (const auto& row : kCopyFormats)
    if (key == row.Extension) return row.Format;
  return nullptr;
}

}  // namespace

std::string CopyPathFor(const std::string& targetPath) {
  if (CopyFormatFor(targetPath)) return targetPath;
  return ChangeFileExt(targetPath, ".jpg");
}

bool IsJpegCopy(const std::string& targetPath) {
  const PictureFormat* format = CopyFormatFor(targetPath);
  return !format || format == &JpegFormat;
}

JpegWithinLimit BitmapToJpegWithin(const TBitmap& bitmap, uint64_t maxBytes, const std::string& finalPath,
                                   std::span<const uint8_t> colorProfile) {
  JpegWithinLimit best{kJpegCopyQuality, BitmapToJpeg(bitmap, kJpegCopyQuality, colorProfile)};
  if (best.Bytes.size() <= maxBytes) return best;
  // From here on: the quality `best` has fits, `tooLarge` does not.
  int tooLarge = kJpegCopyQuality;
  best = {1, BitmapToJpeg(bitmap, 1, colorProfile)};
  if (best.Bytes.size() > maxBytes)
    throw Exception(FormatText("The JPEG copy \"%s\" cannot be made as small as %llu bytes: it has %llu bytes "
                               "at the lowest quality",
                               AbsolutePath(finalPath).c_str(), static_cast<unsigned long long>(maxBytes),
                               static_cast<unsigned long long>(best.Bytes.size())));
  while (tooLarge - best.Quality > 1) {
    int quality = best.Quality + (tooLarge - best.Quality) / 2;
    std::vector<uint8_t> bytes = BitmapToJpeg(bitmap, quality, colorProfile);
    if (bytes.size() <= maxBytes)
      best = {quality, std::move(bytes)};
    else
      tooLarge = quality;
  }
  return best;
}

std::string SaveCopy(const TBitmap& bitmap, const std::string& targetPath, ExistingFile existing,
                     uint64_t maxJpegBytes, std::span<const uint8_t> colorProfile) {
  std::string finalPath = CopyPathFor(targetPath);
  // A file of no pixels is no copy: the writers would leave an empty or meaningless file.
  if (bitmap.Empty())
    throw EInvalidGraphic(FormatText("Cannot save an empty picture (%d x %d pixels) as \"%s\"",
                                     bitmap.Width(), bitmap.Height(), AbsolutePath(finalPath).c_str()));
  if (maxJpegBytes > 0 && !IsJpegCopy(targetPath))
    throw Exception(FormatText("A size limit applies to JPEG copies only, not to \"%s\"",
                               AbsolutePath(finalPath).c_str()));
  const PictureFormat* format = CopyFormatFor(targetPath);
  if (!format) format = &JpegFormat;
  std::vector<uint8_t> bytes = format == &JpegFormat && maxJpegBytes > 0
                                   ? BitmapToJpegWithin(bitmap, maxJpegBytes, finalPath, colorProfile).Bytes
                                   : format->Write(bitmap, colorProfile);
  // Every converter encodes into memory first: a failing encoder leaves no file behind, and the
  // file appears whole or not at all.
  WriteWholeFile(finalPath, bytes, existing);
  return finalPath;
}

}  // namespace pictrim
