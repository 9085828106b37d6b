#include "png_format.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "bytereader.h"
#include "bytewriter.h"
#include "color_profile.h"
#include "errors.h"
#include "memory_budget.h"
#include "pixels.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// libpng reports a fatal error through the error callback, which must not return. Throwing from it
// would unwind through libpng's C frames, which are not built for that, so the callback longjmps
// to the point set by setjmp in the stage functions below: plain C-style frames holding no C++
// object, so no destructor is skipped. Everything that can throw runs outside those frames.

// The chunks that are read are small, except a colour profile, which may be as long as a kept
// profile may be.
constexpr png_alloc_size_t kMaxPngChunkAllocation = std::max<png_alloc_size_t>(1 << 20, kMaxColorProfileBytes);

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
  // A chunk's header: its length, then its type. libpng allocates a whole text, calibration or
  // palette-suggestion chunk before reading it, so a 44-byte file that claims a gigabyte of text
  // used to cost a gigabyte: such a chunk (any but the few whose size libpng checks itself, and the
  // image data, read in small pieces) is refused here when it is longer than what is left.
  if ((png_get_io_state(png) & PNG_IO_CHUNK_HDR) && count == 8) {
    const uint32_t length = uint32_t{out[0]} << 24 | uint32_t{out[1]} << 16 | uint32_t{out[2]} << 8 | out[3];
    bool checked = false;
    for (const char* type : {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"})
      if (std::memcmp(out + 4, type, 4) == 0) checked = true;
    const size_t left = d->size - d->position;
    if (!checked && (length > left || left - length < 4)) {
      char type[5] = {};
      for (int i = 0; i < 4; ++i) type[i] = out[4 + i] >= 0x20 && out[4 + i] < 0x7F ? static_cast<char>(out[4 + i]) : '?';
      std::snprintf(d->text, sizeof d->text,
                    "the file is truncated (a %s chunk claims %lu bytes, %lu are left)", type,
                    static_cast<unsigned long>(length), static_cast<unsigned long>(left));
      png_longjmp(png, 1);
    }
  }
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
  // Only IHDR, PLTE, tRNS, IDAT and IEND make the picture, and the colour profile (iCCP, one at
  // most) travels with it. Every other chunk (texts, suggested palettes, calibration) is skipped
  // unread, so none can make libpng allocate or inflate anything: a few megabytes of compressed
  // text chunks used to cost seconds each. libpng checks the profile and drops a damaged one with
  // a warning.
  png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kProfileChunk[] = "iCCP";
  png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kProfileChunk, 1);
  // None of the chunks read may make libpng allocate more than this.
  png_set_chunk_malloc_max(d->png, kMaxPngChunkAllocation);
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
    bgr[3 * x] = OverWhite(bgra[4 * x], alpha);
    bgr[3 * x + 1] = OverWhite(bgra[4 * x + 1], alpha);
    bgr[3 * x + 2] = OverWhite(bgra[4 * x + 2], alpha);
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

// The kept RGB profile of the file's iCCP chunk (libpng holds it inflated until the reader is gone).
std::vector<uint8_t> ColorProfileOf(const PngDecoder& d) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (!png_get_iCCP(d.png, d.info, &name, &compression, &profile, &length) || !profile) return {};
  return KeptColorProfile(std::span<const uint8_t>(profile, length));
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
  // An interlaced picture with alpha keeps four bytes a pixel besides the picture.
  if (alpha && interlaced) CheckMemoryBudget(4 * uint64_t{width} * h.height, "PNG");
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
  picture.ColorProfile = ColorProfileOf(d);
  return picture;
}

// Copies are compressed at zlib level 8.
const PictureFormat PngFormat{"PNG", ReadPngFile, [](const TBitmap& bitmap, std::span<const uint8_t> colorProfile) {
  return BitmapToPng(bitmap, 8, colorProfile);
}};

// The PNG copy: 8-bit RGB, every row filtered with Sub, one zlib stream cut into IDAT chunks.
namespace {

constexpr size_t kMaxIdatBytes = 65535;

void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  PutU32BE(out, static_cast<uint32_t>(size));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  PutU32BE(out, static_cast<uint32_t>(crc));
}

// Sub filter: filter byte 1, then each red-green-blue byte minus the same channel of the pixel to
// its left.
void FilterRow(const uint8_t* bgr, int32_t width, uint8_t* out) {
  *out++ = 1;
  uint8_t left[3] = {0, 0, 0};
  for (int32_t x = 0; x < width; ++x, bgr += 3) {
    const uint8_t rgb[3] = {bgr[2], bgr[1], bgr[0]};
    for (int c = 0; c < 3; ++c) *out++ = static_cast<uint8_t>(rgb[c] - left[c]);
    std::memcpy(left, rgb, 3);
  }
}

// One zlib stream of the filtered rows, compressed row by row.
class RowDeflater {
 public:
  explicit RowDeflater(int level) {
    if (deflateInit(&z_, level) != Z_OK) throw EOutOfMemory("Out of memory");
  }
  ~RowDeflater() { deflateEnd(&z_); }
  RowDeflater(const RowDeflater&) = delete;
  RowDeflater& operator=(const RowDeflater&) = delete;

  void Add(const uint8_t* data, size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      uint8_t buffer[1 << 15];
      z_.next_out = buffer;
      z_.avail_out = sizeof buffer;
      int status = deflate(&z_, flush);
      if (status == Z_STREAM_ERROR) throw EOutOfMemory("Out of memory");
      stream_.insert(stream_.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
      if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_out != 0) break;
    }
  }
  const std::vector<uint8_t>& Stream() const { return stream_; }

 private:
  z_stream z_{};
  std::vector<uint8_t> stream_;
};

// The iCCP chunk's data: the profile's name, a zero byte, compression method 0 and the profile's
// zlib stream at the copy's level.
std::vector<uint8_t> ProfileChunk(std::span<const uint8_t> profile, int level) {
  static const char kName[] = "ICC Profile";
  std::vector<uint8_t> chunk(kName, kName + sizeof kName);
  chunk.push_back(0);
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  const size_t start = chunk.size();
  chunk.resize(start + size);
  if (compress2(chunk.data() + start, &size, profile.data(), static_cast<uLong>(profile.size()), level) != Z_OK)
    throw EOutOfMemory("Out of memory");
  chunk.resize(start + size);
  return chunk;
}

}  // namespace

std::vector<uint8_t> BitmapToPng(const TBitmap& bitmap, int level, std::span<const uint8_t> colorProfile) {
  std::vector<uint8_t> out;
  // A PNG image has at least one pixel: an empty bitmap gives an empty file, as the other writers.
  if (bitmap.Empty()) return out;

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);

  std::vector<uint8_t> header;
  PutU32BE(header, static_cast<uint32_t>(bitmap.Width()));
  PutU32BE(header, static_cast<uint32_t>(bitmap.Height()));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, standard filters, no interlace
  PutChunk(out, "IHDR", header.data(), header.size());

  if (!colorProfile.empty()) {
    const std::vector<uint8_t> profile = ProfileChunk(colorProfile, level);
    PutChunk(out, "iCCP", profile.data(), profile.size());
  }

  if (bitmap.Transparent) {
    TColor key = bitmap.TransparentColor();
    std::vector<uint8_t> trns;
    PutU16BE(trns, RedOf(key));
    PutU16BE(trns, GreenOf(key));
    PutU16BE(trns, BlueOf(key));
    PutChunk(out, "tRNS", trns.data(), trns.size());
  }

  RowDeflater deflater(level);
  std::vector<uint8_t> row(1 + bitmap.Stride());
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    FilterRow(bitmap.ScanLine(y), bitmap.Width(), row.data());
    deflater.Add(row.data(), row.size(), Z_NO_FLUSH);
  }
  deflater.Add(nullptr, 0, Z_FINISH);
  const std::vector<uint8_t>& stream = deflater.Stream();
  for (size_t at = 0; at < stream.size(); at += kMaxIdatBytes)
    PutChunk(out, "IDAT", stream.data() + at, std::min(kMaxIdatBytes, stream.size() - at));

  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace pictrim
