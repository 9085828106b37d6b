#include "savecopy.h"

#include <utility>

#include "fileio.h"
#include "paths.h"

namespace pictrim {

namespace {

enum class Writer { Bmp, Jpeg, Png, Metafile, Gif, Jpeg2000, Targa, None };

// The extensions that keep their format, compared exactly after lower-casing A to Z.
Writer WriterFor(const std::string& targetPath) {
  static const struct {
    const char* Extension;
    Writer Kind;
  } kWriters[] = {
      {".bmp", Writer::Bmp}, {".jpg", Writer::Jpeg},     {".png", Writer::Png},
      {".emf", Writer::Metafile}, {".gif", Writer::Gif}, {".jp2", Writer::Jpeg2000},
      {".tga", Writer::Targa},
  };
  std::string key = LowerCaseAscii(ExtractFileExt(targetPath));
  for (const auto& row : kWriters)
    if (key == row.Extension) return row.Kind;
  return Writer::None;
}

}  // namespace

std::string CopyPathFor(const std::string& targetPath) {
  if (WriterFor(targetPath) != Writer::None) return targetPath;
  return ChangeFileExt(targetPath, ".jpg");
}

bool IsJpegCopy(const std::string& targetPath) {
  Writer writer = WriterFor(targetPath);
  return writer == Writer::Jpeg || writer == Writer::None;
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
  std::vector<uint8_t> bytes;
  switch (WriterFor(targetPath)) {
    case Writer::Bmp:
      bytes = BitmapToBmp(bitmap);
      break;
    case Writer::Jpeg:
    case Writer::None:
      bytes = maxJpegBytes > 0 ? BitmapToJpegWithin(bitmap, maxJpegBytes, finalPath, colorProfile).Bytes
                               : BitmapToJpeg(bitmap, kJpegCopyQuality, colorProfile);
      break;
    case Writer::Png:
      bytes = BitmapToPng(bitmap, 8, colorProfile);
      break;
    case Writer::Metafile:
      bytes = BitmapToMetafile(bitmap);
      break;
    case Writer::Gif:
      bytes = BitmapToGif(bitmap);
      break;
    case Writer::Jpeg2000:
      bytes = BitmapToJpeg2000(bitmap, false, 90, colorProfile);
      break;
    case Writer::Targa:
      bytes = BitmapToTarga(bitmap);
      break;
  }
  // Every converter encodes into memory first: a failing encoder leaves no file behind, and the
  // file appears whole or not at all.
  WriteWholeFile(finalPath, bytes, existing);
  return finalPath;
}

}  // namespace pictrim
