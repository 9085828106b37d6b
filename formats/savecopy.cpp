#include "savecopy.h"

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

std::string SaveCopy(const TBitmap& bitmap, const std::string& targetPath, ExistingFile existing) {
  std::string finalPath = CopyPathFor(targetPath);
  // A file of no pixels is no copy: the writers would leave an empty or meaningless file.
  if (bitmap.Empty())
    throw EInvalidGraphic(FormatText("Cannot save an empty picture (%d x %d pixels) as \"%s\"",
                                     bitmap.Width(), bitmap.Height(), AbsolutePath(finalPath).c_str()));
  std::vector<uint8_t> bytes;
  switch (WriterFor(targetPath)) {
    case Writer::Bmp:
      bytes = BitmapToBmp(bitmap);
      break;
    case Writer::Jpeg:
    case Writer::None:
      bytes = BitmapToJpeg(bitmap, 90);
      break;
    case Writer::Png:
      bytes = BitmapToPng(bitmap, 8);
      break;
    case Writer::Metafile:
      bytes = BitmapToMetafile(bitmap);
      break;
    case Writer::Gif:
      bytes = BitmapToGif(bitmap);
      break;
    case Writer::Jpeg2000:
      bytes = BitmapToJpeg2000(bitmap, false, 90);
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
