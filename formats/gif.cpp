#include "gif.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <gif_lib.h>

#include "bytereader.h"
#include "errors.h"
#include "readers.h"

namespace pictrim {

namespace {

struct GifSource {
  std::span<const uint8_t> data;
  size_t position = 0;
};

// giflib's input callback: copies what is left, up to count; a short count is giflib's read error.
int GifRead(GifFileType* gif, GifByteType* out, int count) {
  GifSource* source = static_cast<GifSource*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(std::max(count, 0)), source->data.size() - source->position);
  if (n) std::memcpy(out, source->data.data() + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

[[noreturn]] void ThrowGifError(int code) {
  if (code == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
  if (code == D_GIF_ERR_READ_FAILED) ThrowInvalidPicture("GIF", "the file is truncated");
  const char* text = GifErrorString(code);
  ThrowInvalidPicture("GIF", text ? text : FormatText("giflib error %d", code));
}

struct GifFile {
  GifFileType* gif = nullptr;
  explicit GifFile(GifFileType* g) : gif(g) {}
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;
  ~GifFile() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
  void Check(int result) const {
    if (result == GIF_ERROR) ThrowGifError(gif->Error);
  }
};

// Reads records up to the first image's descriptor; returns the transparent index its graphic
// control extension names, or -1. Every record consumes input, so the loop ends with the data.
int SkipToFirstImage(const GifFile& file) {
  int transparentIndex = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    file.Check(DGifGetRecordType(file.gif, &type));
    if (type == IMAGE_DESC_RECORD_TYPE) return transparentIndex;
    if (type == TERMINATE_RECORD_TYPE) ThrowInvalidPicture("GIF", "the file holds no image");
    if (type != EXTENSION_RECORD_TYPE) ThrowInvalidPicture("GIF", "the file holds an unknown record");
    int code = 0;
    GifByteType* block = nullptr;
    file.Check(DGifGetExtension(file.gif, &code, &block));
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        transparentIndex = control.TransparentColor;
    }
    while (block) file.Check(DGifGetExtensionNext(file.gif, &block));
  }
}

TGraphic ReadGifFile(std::span<const uint8_t> file, const std::string&) { return ReadGif(file); }

}  // namespace

TGraphic ReadGif(std::span<const uint8_t> data) {
  GifSource source{data};
  int error = 0;
  GifFile file(DGifOpen(&source, GifRead, &error));
  if (!file.gif) ThrowGifError(error);

  int transparentIndex = SkipToFirstImage(file);
  file.Check(DGifGetImageDesc(file.gif));
  const GifImageDesc& desc = file.gif->Image;
  const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : file.gif->SColorMap;
  if (!colors || !colors->Colors) ThrowInvalidPicture("GIF", "the file has no colour table");
  if (desc.Width < 0 || desc.Height < 0 || desc.Left < 0 || desc.Top < 0)
    ThrowInvalidPicture("GIF", "the image lies outside the picture");

  // The picture is the logical screen, grown where the first image reaches beyond it.
  const int64_t width = std::max<int64_t>(file.gif->SWidth, int64_t{desc.Left} + desc.Width);
  const int64_t height = std::max<int64_t>(file.gif->SHeight, int64_t{desc.Top} + desc.Height);
  CheckPictureSize<EInvalidGraphic>(width, height, "GIF");

  TGraphic picture;
  TBitmap& image = picture.Image;
  // Every pixel is written below, so the bitmap is not cleared first: a file that declares a huge
  // screen but holds no data fails before the memory is touched.
  image.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height), false);
  for (int i = 0; i < colors->ColorCount && i < 256; ++i)
    image.Palette.push_back({colors->Colors[i].Red, colors->Colors[i].Green, colors->Colors[i].Blue});
  picture.Transparent = transparentIndex >= 0;

  if (desc.Width > 0 && desc.Height > 0) {
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    // Interlaced images store every 8th row from 0, every 8th from 4, every 4th from 2, then
    // every 2nd from 1.
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      for (int y = start; y < desc.Height; y += step) {
        file.Check(DGifGetLine(file.gif, line.data(), desc.Width));
        uint8_t* row = image.ScanLine(desc.Top + y) + 3 * static_cast<size_t>(desc.Left);
        for (int x = 0; x < desc.Width; ++x) {
          const int index = line[static_cast<size_t>(x)];
          uint8_t* pixel = row + 3 * x;
          if (index == transparentIndex) {
            pixel[0] = pixel[1] = pixel[2] = 255;
          } else if (index < colors->ColorCount) {
            const GifColorType& c = colors->Colors[index];
            pixel[0] = c.Blue, pixel[1] = c.Green, pixel[2] = c.Red;
          } else {
            pixel[0] = pixel[1] = pixel[2] = 0;  // an index beyond the table
          }
        }
      }
    }
  }
  // What the image does not cover stays white.
  const bool covered = desc.Width > 0 && desc.Height > 0;
  for (int32_t y = 0; !image.Empty() && y < image.Height(); ++y) {
    uint8_t* row = image.ScanLine(y);
    if (!covered || y < desc.Top || y >= desc.Top + desc.Height) {
      std::memset(row, 255, image.Stride());
      continue;
    }
    std::memset(row, 255, 3 * static_cast<size_t>(desc.Left));
    const size_t right = 3 * (static_cast<size_t>(desc.Left) + static_cast<size_t>(desc.Width));
    std::memset(row + right, 255, image.Stride() - right);
  }
  return picture;
}

const PictureReader GIFImageReader{"TGIFImage", ReadGifFile};
const PictureReader GIFGraphicReader{"TGIFGraphic", ReadGifFile};

}  // namespace pictrim
