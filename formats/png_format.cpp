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
#include "loader.h"
#include "picture_limits.h"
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

// The file is taken from its source this many bytes at a time, whatever small pieces libpng asks
// for (a chunk's length, its type, its CRC).
constexpr size_t kPngReadBuffer = size_t{1} << 16;

struct PngDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ByteSource* bytes = nullptr;
  uint64_t consumed = 0;  // bytes of the file handed to libpng so far
  size_t bufferAt = 0, bufferEnd = 0;
  bool readFailed = false;  // the source could not be read (not: it ended)
  // libpng keeps a colour profile whose chunk fails its CRC: the CRC is checked here, as the
  // chunk passes (see CheckProfileCrc).
  bool inProfileChunk = false;
  uLong profileCrc = 0;
  bool profileDamaged = false;
  char text[200] = {};
  uint8_t buffer[kPngReadBuffer];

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

// Follows the iCCP chunk through the reads libpng makes (header, data, CRC) and notes when its CRC
// does not match.
void CheckProfileCrc(PngDecoder* d, png_uint_32 ioState, const uint8_t* bytes, size_t count) {
  if ((ioState & PNG_IO_CHUNK_HDR) && count == 8) {
    d->inProfileChunk = std::memcmp(bytes + 4, "iCCP", 4) == 0;
    d->profileCrc = crc32(crc32(0L, Z_NULL, 0), bytes + 4, 4);
  } else if (d->inProfileChunk && (ioState & PNG_IO_CHUNK_DATA)) {
    d->profileCrc = crc32(d->profileCrc, bytes, static_cast<uInt>(count));
  } else if (d->inProfileChunk && (ioState & PNG_IO_CHUNK_CRC) && count == 4) {
    const uLong stored = uLong{bytes[0]} << 24 | uLong{bytes[1]} << 16 | uLong{bytes[2]} << 8 | bytes[3];
    if (stored != d->profileCrc) d->profileDamaged = true;
    d->inProfileChunk = false;
  }
}

void PngRead(png_structp png, png_bytep out, size_t count) {
  PngDecoder* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
  for (size_t done = 0; done < count;) {
    if (d->bufferAt == d->bufferEnd) {
      d->bufferAt = 0;
      d->bufferEnd = d->bytes->Read(d->buffer, sizeof d->buffer);
      if (d->bufferEnd == 0) {
        if (d->bytes->Failed()) {
          d->readFailed = true;
          png_longjmp(png, 1);
        }
        png_error(png, "the file is truncated");
      }
    }
    const size_t n = std::min(count - done, d->bufferEnd - d->bufferAt);
    std::memcpy(out + done, d->buffer + d->bufferAt, n);
    d->bufferAt += n;
    done += n;
  }
  d->consumed += count;
  CheckProfileCrc(d, png_get_io_state(png), out, count);
  // A chunk's header: its length, then its type. libpng allocates a whole text, calibration or
  // palette-suggestion chunk before reading it, so a 44-byte file that claims a gigabyte of text
  // used to cost a gigabyte: such a chunk (any but the few whose size libpng checks itself, and the
  // image data, read in small pieces) is refused here when it is longer than what is left.
  if ((png_get_io_state(png) & PNG_IO_CHUNK_HDR) && count == 8) {
    const uint32_t length = uint32_t{out[0]} << 24 | uint32_t{out[1]} << 16 | uint32_t{out[2]} << 8 | out[3];
    bool checked = false;
    for (const char* type : {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"})
      if (std::memcmp(out + 4, type, 4) == 0) checked = true;
    const uint64_t size = d->bytes->Size();
    const uint64_t left = size - std::min(d->consumed, size);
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

// Whether the decoded rows carry alpha: an alpha channel, or colours a tRNS chunk makes transparent.
bool HasAlpha(const PngHeader& h) { return (h.colorType & PNG_COLOR_MASK_ALPHA) || h.hasTransparency; }

// What libpng holds to decode a picture width pixels wide: the row being read and the row before,
// each as wide as the widest pixels of the file and of the transformations (16-bit samples, four
// channels at most), with a little padding; and our buffer of the file.
uint64_t LibpngRowBytes(const PngHeader& h) {
  const uint64_t pixelBytes = h.bitDepth == 16 ? 8 : 4;
  return 2 * (pixelBytes * (uint64_t{h.width} + 7) + 64) + kPngReadBuffer;
}

void BlendRowOverWhite(const uint8_t* bgra, uint8_t* bgr, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    uint32_t alpha = bgra[4 * x + 3];
    bgr[3 * x] = OverWhite(bgra[4 * x], alpha);
    bgr[3 * x + 1] = OverWhite(bgra[4 * x + 1], alpha);
    bgr[3 * x + 2] = OverWhite(bgra[4 * x + 2], alpha);
  }
}

// Stage 2: the transformations to 8-bit blue, green, red (and alpha, for a picture with alpha):
// libpng then allocates its rows. *passes receives the number of passes over the rows (7 for an
// interlaced picture).
bool StartPngRows(PngDecoder* d, const PngHeader* h, int* passes) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_structp png = d->png;
  if (h->bitDepth == 16) png_set_scale_16(png);
  png_set_expand(png);  // palette to colours, gray below 8 bits to 8, tRNS to alpha
  if (!(h->colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, d->info);
  const size_t channels = HasAlpha(*h) ? 4 : 3;
  if (png_get_rowbytes(png, d->info) != channels * h->width || png_get_channels(png, d->info) != channels)
    png_error(png, "unexpected pixel layout");
  return true;
}

// Stage 3: the next row of a picture that is not interlaced, into bgr; for a picture with alpha
// through bgra (4 * width bytes), drawn over white.
bool ReadPngRow(PngDecoder* d, uint8_t* bgr, uint8_t* bgra, size_t width) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  if (!bgra) {
    png_read_row(d->png, bgr, nullptr);
  } else {
    png_read_row(d->png, bgra, nullptr);
    BlendRowOverWhite(bgra, bgr, width);
  }
  return true;
}

// Stage 3 of an interlaced picture: every pass over every row, into the bitmap's rows (bitmap,
// stride bytes apart) or, with alpha, into rows of blue, green, red and alpha (bgra, 4 * width
// bytes apart), which the caller draws over white.
bool ReadInterlacedPng(PngDecoder* d, const PngHeader* h, int passes, uint8_t* bitmap, size_t stride,
                       uint8_t* bgra) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  const size_t width = h->width;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h->height; ++y)
      png_read_row(d->png, bgra ? bgra + 4 * width * y : bitmap + stride * y, nullptr);
  return true;
}

[[noreturn]] void ThrowPngError(const PngDecoder& d) {
  if (d.readFailed) d.bytes->ThrowIfFailed();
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
  if (d.profileDamaged || !png_get_iCCP(d.png, d.info, &name, &compression, &profile, &length) || !profile)
    return {};
  return KeptColorProfile(std::span<const uint8_t>(profile, length));
}

// The picture, handed over row by row as libpng inflates it, the file read as it goes. An
// interlaced picture has no row until its last pass: it is decoded whole (ReadInterlaced).
class PngRows : public PictureRows {
 public:
  // Reads the header from bytes, which the caller keeps (or hands over with Own).
  explicit PngRows(ByteSource& bytes) : d_(std::make_unique<PngDecoder>()) {
    d_->bytes = &bytes;
    if (!ReadPngHeader(d_.get(), &h_)) ThrowPngError(*d_);
    kPictureLimits.CheckSides<EInvalidGraphic>(h_.width, h_.height, "PNG");
    Width = static_cast<int32_t>(h_.width);
    Height = static_cast<int32_t>(h_.height);
    Palette.assign(h_.palette, h_.palette + h_.paletteCount);
    // A tRNS chunk names the transparent colour (or, for a palette, the entries' opacity).
    Transparent = h_.colorType == PNG_COLOR_TYPE_PALETTE ? h_.anyEntryTransparent : h_.hasTransparency;
    ColorProfile = ColorProfileOf(*d_);
    Format = "PNG";
  }

  void Own(std::unique_ptr<ByteSource> bytes) { bytes_ = std::move(bytes); }
  bool Interlaced() const { return h_.interlace != PNG_INTERLACE_NONE; }

  void ReadRow(uint8_t* bgr) override {
    if (!started_) Start();
    if (!ReadPngRow(d_.get(), bgr, bgra_.get(), h_.width)) ThrowPngError(*d_);
  }

  // The whole picture of an interlaced file.
  TGraphic ReadInterlaced() {
    kPictureLimits.CheckWholePicture<EInvalidGraphic>(h_.width, h_.height, "PNG");
    const bool alpha = HasAlpha(h_);
    const size_t width = h_.width;
    // With alpha, four bytes a pixel are kept besides the picture.
    if (alpha) kPictureLimits.CheckWorkingBytes(4 * uint64_t{width} * h_.height, "PNG");
    kPictureLimits.CheckWorkingBytes(LibpngRowBytes(h_), "PNG");
    TGraphic picture;
    TBitmap& image = picture.Image;
    image.SetSize(Width, Height, false);
    // Left uncleared, like the bitmap: a header that promises much with no data behind it fails
    // before this memory is touched.
    std::unique_ptr<uint8_t[]> bgra;
    if (alpha) bgra = std::make_unique_for_overwrite<uint8_t[]>(4 * width * h_.height);
    int passes = 1;
    if (!StartPngRows(d_.get(), &h_, &passes) ||
        !ReadInterlacedPng(d_.get(), &h_, passes, image.ScanLine(0), image.Stride(), bgra.get()))
      ThrowPngError(*d_);
    if (alpha)
      for (size_t y = 0; y < h_.height; ++y)
        BlendRowOverWhite(bgra.get() + 4 * width * y, image.ScanLine(static_cast<int32_t>(y)), width);
    image.Palette = Palette;
    picture.Transparent = Transparent;
    picture.ColorProfile = ColorProfile;
    return picture;
  }

 private:
  // Before the first row: what the rows hold, within the budget, then libpng's transformations.
  void Start() {
    const bool alpha = HasAlpha(h_);
    kPictureLimits.CheckWorkingBytes(LibpngRowBytes(h_) + (alpha ? 4 * uint64_t{h_.width} : 0), "PNG");
    if (alpha) bgra_ = std::make_unique_for_overwrite<uint8_t[]>(4 * size_t{h_.width});
    int passes = 1;
    if (!StartPngRows(d_.get(), &h_, &passes)) ThrowPngError(*d_);
    started_ = true;
  }

  std::unique_ptr<ByteSource> bytes_;  // outlives the decoder that reads it
  std::unique_ptr<PngDecoder> d_;
  PngHeader h_{};
  std::unique_ptr<uint8_t[]> bgra_;  // one row of blue, green, red and alpha
  bool started_ = false;
};

std::unique_ptr<PictureRows> OpenPngRows(std::unique_ptr<ByteSource>& bytes, const std::string&) {
  auto rows = std::make_unique<PngRows>(*bytes);
  if (rows->Interlaced()) return nullptr;
  rows->Own(std::move(bytes));
  return rows;
}

TGraphic ReadPngFile(std::span<const uint8_t> file, const std::string&) { return ReadPng(file); }

}  // namespace

TGraphic ReadPng(std::span<const uint8_t> file) {
  MemorySource bytes(file);
  PngRows rows(bytes);
  if (rows.Interlaced()) return rows.ReadInterlaced();
  return ReadWholePicture(rows);
}

// Copies are compressed at zlib level 8.
const PictureFormat PngFormat{"PNG", ReadPngFile,
                             [](const TBitmap& bitmap, std::span<const uint8_t> colorProfile) {
                               return BitmapToPng(bitmap, 8, colorProfile);
                             },
                             OpenPngRows};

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
    if (deflateInit(&z_, level) != Z_OK) throw std::bad_alloc();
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
    throw std::bad_alloc();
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
