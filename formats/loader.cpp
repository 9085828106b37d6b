#include "loader.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "errors.h"
#include "fileio.h"
#include "orientation.h"
#include "paths.h"
#include "registry.h"

namespace pictrim {

namespace {

// The format for the path's extension (without its dot, as the path spells it).
const PictureFormat& FormatFor(const std::string& path) {
  std::string extension = ExtractFileExt(path);
  if (!extension.empty()) extension.erase(0, 1);
  const PictureFormat* format = FindPictureReader(extension);
  if (!format) throw EInvalidGraphic(FormatText("Unknown picture file extension (.%s)", extension.c_str()));
  return *format;
}

TBitmap Decode(const PictureFormat& format, std::span<const uint8_t> file, const std::string& path,
               std::vector<uint8_t>* colorProfile) {
  TGraphic picture = format.Read(file, path);
  if (colorProfile) *colorProfile = std::move(picture.ColorProfile);
  return BitmapFromPicture(std::move(picture));
}

// A picture decoded whole, its rows handed out from the bitmap.
class BitmapRows : public PictureRows {
 public:
  BitmapRows(TGraphic&& picture, const char* format) : bitmap_(std::move(picture.Image)) {
    Width = bitmap_.Width();
    Height = bitmap_.Height();
    Palette = bitmap_.Palette;
    Transparent = picture.Transparent;
    ColorProfile = std::move(picture.ColorProfile);
    Format = format;
    RowsFrom = RowSource::Memory;
  }

  void ReadRow(uint8_t* bgr) override {
    if (bitmap_.Stride()) std::memcpy(bgr, bitmap_.ScanLine(next_++), bitmap_.Stride());
  }

  TBitmap* WholeBitmap() override { return next_ == 0 ? &bitmap_ : nullptr; }

 private:
  TBitmap bitmap_;
  int32_t next_ = 0;
};

}  // namespace

void ThrowOutOfMemory(const std::string& path) {
  throw EOutOfMemory(FormatText("Not enough memory for the picture \"%s\".", path.c_str()));
}

std::unique_ptr<PictureRows> OpenPictureRows(const std::string& path) {
  FormatFor(path);  // an unknown extension is refused before the file is opened
  return OpenPictureRows(OpenFileSource(path), path);
}

std::unique_ptr<PictureRows> OpenPictureRows(std::unique_ptr<ByteSource> source, const std::string& path) {
  const PictureFormat& format = FormatFor(path);
  try {
    if (format.OpenRows)
      if (std::unique_ptr<PictureRows> rows = format.OpenRows(source, path)) return rows;
    // A file that must be decoded whole is read from its start, and closed before it is decoded.
    std::vector<uint8_t> file = ReadSourceWhole(*source);
    source.reset();
    return std::make_unique<BitmapRows>(format.Read(file, path), format.Name);
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemory(path);
  }
}

TBitmap ReadWholeBitmap(PictureRows& rows) {
  if (TBitmap* whole = rows.WholeBitmap()) {
    TBitmap bitmap = std::move(*whole);
    bitmap.Transparent = rows.Transparent;
    bitmap.SetTransparentMode(tmAuto);
    return bitmap;
  }
  return BitmapFromPicture(ReadWholePicture(rows));
}

TGraphic ReadWholePicture(PictureRows& rows) {
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(rows.Width, rows.Height, rows.Format);
  TGraphic picture;
  UprightRows upright(picture.Image, rows.Orientation, rows.Width, rows.Height);
  for (int32_t y = 0; y < rows.Height && rows.Width > 0; ++y) {
    rows.ReadRow(upright.Row(y));
    upright.RowDone(y);
  }
  rows.Finish();
  picture.Image.Palette = rows.Palette;
  picture.Transparent = rows.Transparent;
  picture.ColorProfile = rows.ColorProfile;
  return picture;
}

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
