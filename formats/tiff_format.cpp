#include "tiff_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bytereader.h"
#include "errors.h"
#include "readers.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// libtiff reports failures through return values and an error callback; nothing jumps, so the
// calls below can sit among C++ objects.

// No single buffer libtiff allocates for one strip or tile may exceed this: more than any real
// picture within the size limit needs, and a hostile header cannot make it reserve more.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t{1} << 30;

// The name libtiff knows the file by.
constexpr char kFileName[] = "TIFF";

struct TiffSource {
  std::span<const uint8_t> data;
  uint64_t position = 0;
  std::string error;  // the first error libtiff reported
};

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t count) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  if (count <= 0 || source->position >= source->data.size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), source->data.size() - source->position);
  std::memcpy(out, source->data.data() + source->position, static_cast<size_t>(n));
  source->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  uint64_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->data.size() : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->position = base + offset;
  return source->position;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->data.size(); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
  TiffSource* source = static_cast<TiffSource*>(user);
  if (source->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    source->error = text;
    // Many messages start with the file's name, which is the word given to TIFFClientOpenExt.
    if (source->error.starts_with(kFileName) && source->error.compare(std::strlen(kFileName), 2, ": ") == 0)
      source->error.erase(0, std::strlen(kFileName) + 2);
  }
  return 1;  // handled: libtiff prints nothing
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct RgbaImage {
  TIFFRGBAImage image{};
  bool begun = false;
  RgbaImage() = default;
  RgbaImage(const RgbaImage&) = delete;
  RgbaImage& operator=(const RgbaImage&) = delete;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

// libtiff's first error, or the fallback when it reported none.
std::string FirstError(const TiffSource& source, const std::string& fallback) {
  return source.error.empty() ? fallback : source.error;
}

[[noreturn]] void ThrowTiffError(const std::string& text) {
  if (text.find("Out of memory") != std::string::npos) throw std::bad_alloc();
  ThrowInvalidPicture("TIFF", text);
}

// How many rows to convert at a time: whole strips (or rows of tiles), so that libtiff decodes
// each strip once, and at least 64 rows to keep the calls few.
uint32_t RowsPerChunk(TIFF* tif, uint32_t height) {
  uint32_t unit = 0;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  if (unit == 0 || unit >= height) return height;
  uint32_t chunk = unit * std::max<uint32_t>(1, 64 / unit);
  return std::min(chunk, height);
}

void KeepColorMap(TIFF* tif, const TIFFRGBAImage& image, TPalette& palette) {
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (image.photometric != PHOTOMETRIC_PALETTE || image.bitspersample > 8 ||
      !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
    return;
  const size_t count = size_t{1} << image.bitspersample;
  // Colour maps hold 16-bit values; some writers put 8-bit ones there.
  bool eightBit = true;
  for (size_t i = 0; i < count; ++i)
    if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
  const int shift = eightBit ? 0 : 8;
  for (size_t i = 0; i < count; ++i)
    palette.push_back({static_cast<uint8_t>(red[i] >> shift), static_cast<uint8_t>(green[i] >> shift),
                       static_cast<uint8_t>(blue[i] >> shift)});
}

// libtiff's packed pixels (red in the lowest byte, alpha premultiplied in the highest) as the
// bitmap's blue, green, red bytes; the bitmap's rows are contiguous, so a chunk of rows is one run.
void ConvertPixels(const uint32_t* in, uint8_t* out, size_t count, bool alpha) {
  const uint32_t* const end = in + count;
  if (!alpha) {
    for (; in != end; ++in, out += 3) {
      const uint32_t p = *in;
      out[0] = static_cast<uint8_t>(TIFFGetB(p));
      out[1] = static_cast<uint8_t>(TIFFGetG(p));
      out[2] = static_cast<uint8_t>(TIFFGetR(p));
    }
    return;
  }
  for (; in != end; ++in, out += 3) {
    const uint32_t p = *in, a = TIFFGetA(p);
    out[0] = PremultipliedOverWhite(TIFFGetB(p), a);
    out[1] = PremultipliedOverWhite(TIFFGetG(p), a);
    out[2] = PremultipliedOverWhite(TIFFGetR(p), a);
  }
}

TGraphic ReadTiffFile(std::span<const uint8_t> file, const std::string&) { return ReadTiff(file); }

}  // namespace

TGraphic ReadTiff(std::span<const uint8_t> file) {
  TiffSource source;
  source.data = file;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibtiffAllocation);
  // "m": read through the callbacks, never map the caller's memory.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(kFileName, "rm", &source, TiffRead, TiffWrite,
                                                          TiffSeek, TiffClose, TiffSize, TiffMap,
                                                          TiffUnmap, options.get()));
  if (!tif) ThrowTiffError(FirstError(source, "the file is not a TIFF file"));

  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message)) ThrowInvalidPicture("TIFF", message);
  RgbaImage rgba;
  if (!TIFFRGBAImageBegin(&rgba.image, tif.get(), 1, message)) {
    // libtiff's words alone ("Sorry, can not handle image") do not say what it could not handle.
    uint16_t photometric = 0, bits = 0, samples = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    ThrowTiffError(FormatText("%s (photometric interpretation %u, %u bits per sample, %u samples per pixel)",
                              FirstError(source, message).c_str(), photometric, bits, samples));
  }
  rgba.begun = true;
  TIFFRGBAImage& image = rgba.image;
  CheckPictureSize<EInvalidGraphic>(image.width, image.height, "TIFF");

  TGraphic picture;
  TBitmap& bitmap = picture.Image;
  bitmap.SetSize(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), false);
  // Rows come as stored (no flipping by libtiff); the orientation is applied afterwards, the same
  // way for all eight values.
  const int orientation = image.orientation;
  image.req_orientation = image.orientation;

  const uint32_t chunk = RowsPerChunk(tif.get(), image.height);
  // Not cleared: libtiff writes every pixel of the rows it is asked for.
  const size_t rasterSize = static_cast<size_t>(image.width) * chunk;
  std::unique_ptr<uint32_t[]> raster = std::make_unique_for_overwrite<uint32_t[]>(rasterSize);
  for (uint32_t top = 0; top < image.height; top += chunk) {
    const uint32_t rows = std::min(chunk, image.height - top);
    image.row_offset = static_cast<int>(top);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster.get(), image.width, rows))
      ThrowTiffError(FirstError(source, "the picture data cannot be read"));
    ConvertPixels(raster.get(), bitmap.ScanLine(static_cast<int32_t>(top)), size_t{rows} * image.width,
                  image.alpha != 0);
  }
  KeepColorMap(tif.get(), image, bitmap.Palette);
  ApplyOrientation(bitmap, orientation);
  return picture;
}

const PictureReader TIFFReader{"TTIFFGraphic", ReadTiffFile};

}  // namespace pictrim
