#include "png_format.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <png.h>

#include "bytereader.h"
#include "errors.h"
#include "readers.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// libpng reports a fatal error through the error callback, which must not return. Throwing from it
// would unwind through libpng's C frames, which are not built for that, so the callback longjmps
// to the point set by setjmp in the stage functions below: plain C-style frames holding no C++
// object, so no destructor is skipped. Everything that can throw runs outside those frames.

struct PngDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  char text[200] = {};

  PngDecoder() = default;
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
  ~PngDecoder() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void PngError(png_structp png, png_const_charp message) {
  PngDecoder* d = static_cast<PngDecoder*>(png_get_error_ptr(png));
  std::snprintf(d->text, sizeof d->text, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t count) {
  PngDecoder* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
  if (count > d->size - d->position) png_error(png, "the file is truncated");
  std::memcpy(out, d->data + d->position, count);
  d->position += count;
}

struct PngHeader {
  png_uint_32 width, height;
  int bitDepth, colorType, interlace;
  bool hasTransparency;  // a tRNS chunk
  bool anyEntryTransparent;  // for a palette: an entry the tRNS chunk makes less than opaque
  int paletteCount;
  TPaletteEntry palette[256];
};

// Stage 1: create the reader and read everything up to the image data.
bool ReadPngHeader(PngDecoder* d, PngHeader* h) {
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, PngError, PngWarning);
  if (!d->png) {
    std::snprintf(d->text, sizeof d->text, "Out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(d->png))) return false;
  d->info = png_create_info_struct(d->png);
  if (!d->info) png_error(d->png, "Out of memory");
  png_set_read_fn(d->png, d, PngRead);
  // The picture-size limit is ours to apply, with our message.
  png_set_user_limits(d->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(d->png, d->info);
  png_get_IHDR(d->png, d->info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace,
               nullptr, nullptr);
  // The palette and tRNS chunk as the file has them: the transformations set up later expand them.
  h->hasTransparency = png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
  h->anyEntryTransparent = false;
  h->paletteCount = 0;
  if (h->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(d->png, d->info, &entries, &count) && entries)
      for (int i = 0; i < count && i < 256; ++i)
        h->palette[h->paletteCount++] = {entries[i].red, entries[i].green, entries[i].blue};
    png_bytep opacity = nullptr;
    count = 0;
    if (h->hasTransparency) png_get_tRNS(d->png, d->info, &opacity, &count, nullptr);
    for (int i = 0; i < count && opacity; ++i)
      if (opacity[i] < 255) h->anyEntryTransparent = true;
  }
  return true;
}

void BlendRowOverWhite(const uint8_t* bgra, uint8_t* bgr, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    uint32_t alpha = bgra[4 * x + 3];
    bgr[3 * x] = BlendOverWhite(bgra[4 * x], alpha);
    bgr[3 * x + 1] = BlendOverWhite(bgra[4 * x + 1], alpha);
    bgr[3 * x + 2] = BlendOverWhite(bgra[4 * x + 2], alpha);
  }
}

// Where stage 2 puts the rows: the bitmap's (blue, green, red), and for a picture with alpha a
// buffer of blue, green, red, alpha rows: one row, or every row for an interlaced picture, which
// libpng fills in several passes. Rows are addressed from a base and a stride, so a picture of
// many rows needs no table of them.
struct PngTarget {
  uint8_t* bitmap;
  size_t bitmapStride;
  uint8_t* alpha;  // nullptr without alpha
  size_t alphaStride;
  bool alphaEveryRow;
};

// Stage 2: decode every row. Without alpha the rows land in the bitmap; with alpha a
// non-interlaced row is blended into the bitmap at once, an interlaced picture by the caller.
bool DecodePngRows(PngDecoder* d, const PngHeader* h, const PngTarget* t) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_structp png = d->png;
  if (h->bitDepth == 16) png_set_scale_16(png);
  png_set_expand(png);  // palette to colours, gray below 8 bits to 8, tRNS to alpha
  if (!(h->colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, d->info);
  const size_t channels = t->alpha ? 4 : 3;
  if (png_get_rowbytes(png, d->info) != channels * h->width || png_get_channels(png, d->info) != channels)
    png_error(png, "unexpected pixel layout");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h->height; ++y) {
      uint8_t* row = t->bitmap + t->bitmapStride * y;
      if (!t->alpha) {
        png_read_row(png, row, nullptr);
      } else if (t->alphaEveryRow) {
        png_read_row(png, t->alpha + t->alphaStride * y, nullptr);
      } else {
        png_read_row(png, t->alpha, nullptr);
        BlendRowOverWhite(t->alpha, row, h->width);
      }
    }
  return true;
}

[[noreturn]] void ThrowPngError(const PngDecoder& d) {
  if (std::strcmp(d.text, "Out of memory") == 0 || std::strcmp(d.text, "out of memory") == 0)
    throw std::bad_alloc();
  ThrowInvalidPicture("PNG", d.text);
}

TGraphic ReadPngFile(std::span<const uint8_t> file, const std::string&) { return ReadPng(file); }

}  // namespace

TGraphic ReadPng(std::span<const uint8_t> file) {
  PngDecoder d;
  d.data = file.data();
  d.size = file.size();
  PngHeader h{};
  if (!ReadPngHeader(&d, &h)) ThrowPngError(d);
  CheckPictureSize<EInvalidGraphic>(h.width, h.height, "PNG");

  TGraphic picture;
  TBitmap& image = picture.Image;
  image.SetSize(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), false);
  const bool alpha = (h.colorType & PNG_COLOR_MASK_ALPHA) || h.hasTransparency;
  const bool interlaced = h.interlace != PNG_INTERLACE_NONE;
  const size_t width = h.width;
  // Left uncleared, like the bitmap: a header that promises much with no data behind it fails
  // before this memory is touched.
  std::unique_ptr<uint8_t[]> alphaPixels;
  if (alpha) alphaPixels = std::make_unique_for_overwrite<uint8_t[]>(4 * width * (interlaced ? h.height : 1));
  const PngTarget target{image.ScanLine(0), image.Stride(), alphaPixels.get(), 4 * width, interlaced};
  if (!DecodePngRows(&d, &h, &target)) ThrowPngError(d);
  if (alpha && interlaced)
    for (size_t y = 0; y < h.height; ++y)
      BlendRowOverWhite(alphaPixels.get() + 4 * width * y, image.ScanLine(static_cast<int32_t>(y)), width);

  image.Palette.assign(h.palette, h.palette + h.paletteCount);
  // A tRNS chunk names the transparent colour (or, for a palette, the entries' opacity).
  picture.Transparent = h.colorType == PNG_COLOR_TYPE_PALETTE ? h.anyEntryTransparent : h.hasTransparency;
  return picture;
}

const PictureReader PNGObjectReader{"TPNGObject", ReadPngFile};
const PictureReader PNGGraphicReader{"TPNGGraphic", ReadPngFile};

}  // namespace pictrim
