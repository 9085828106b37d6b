// TIFF pictures through libtiff, read as "TIFF Revision 6.0" (Aldus, 1992) lays them out: a header
// leading to the first image file directory, whose tags describe the picture, its strips or tiles
// (CCITT fax included) and its optional colour map, orientation and embedded ICC profile. The
// reader opens the file through its source, starts libtiff's conversion to packed RGBA pixels and
// checks the size; with the first row it checks the memory the rows need, then reads them by
// scanline where the layout allows it (converting each as libtiff's conversion does), or converts
// them a chunk of strips (or a row of tiles) at a time, as they are handed over. The rows come as
// stored: the orientation tag says how they are seen.
#include "tiff_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <lcms2.h>
#include <tiffio.h>

#include "bytereader.h"
#include "color_profile.h"
#include "errors.h"
#include "loader.h"
#include "picture_limits.h"
#include "orientation.h"
#include "pixels.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// libtiff reports failures through return values and an error callback; nothing jumps, so the
// calls below can sit among C++ objects.

// The name libtiff knows the file by, and the mode it is opened in: read, through the callbacks
// ("m": never map the caller's memory).
constexpr char kFileName[] = "TIFF";
constexpr char kOpenMode[] = "rm";

// libtiff's packed pixels: red, green, blue and alpha in one 32-bit value.
constexpr uint64_t kPackedPixelBytes = 4;

// CIE L*a*b* pixels converted to sRGB (see PutLab).
struct LabConversion {
  cmsHTRANSFORM transform = nullptr;
  bool sixteenBits = false;
  std::vector<float> lab;       // one row of L*, a*, b*
  std::vector<uint8_t> rgb;     // the same row in sRGB
  LabConversion() = default;
  LabConversion(const LabConversion&) = delete;
  LabConversion& operator=(const LabConversion&) = delete;
  ~LabConversion() {
    if (transform) cmsDeleteTransform(transform);
  }
};

// The file as libtiff reads it: pieces at offsets it seeks to, from bytes. libtiff may seek past
// the end; only a read there fails.
struct TiffSource {
  ByteSource* bytes = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  std::string error;  // the first error libtiff reported
  bool ranOut = false;       // a read asked for bytes past the end of the data
  bool readFailed = false;   // the file could not be read (not: it ended)
  bool rowsMissing = false;  // a fax strip ended before its rows did
  LabConversion lab;
};

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t count) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  if (count > 0 && static_cast<uint64_t>(count) > source->size - std::min(source->position, source->size))
    source->ranOut = true;
  if (count <= 0 || source->position >= source->size) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), source->size - source->position);
  ByteSource& bytes = *source->bytes;
  size_t got = 0;
  if (bytes.Position() == source->position || bytes.Seek(source->position))
    got = bytes.Read(out, static_cast<size_t>(n));
  if (got < n) {
    if (bytes.Failed()) source->readFailed = true;
    else source->ranOut = true;  // the file was cut short while it was read
  }
  source->position += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  uint64_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->size : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->position = base + offset;
  return source->position;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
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

// Warnings are not shown, with two exceptions, both of a strip whose coded data ends before its
// rows do: the fax decoders leave the missing rows blank, and libjpeg inside libtiff (its messages
// come from the modules below) fills them in gray, both saying so only in a warning. libtiff passes
// on only the first of libjpeg's warnings for a strip, so a strip that lacks only its end-of-image
// marker, which says "Premature end of JPEG file" too, cannot be told apart and is refused as well.
constexpr const char* kLibjpegModules[] = {"JPEGLib", "LibJpeg"};  // JPEG, and old-style JPEG
constexpr const char* kLibjpegDataEnded[] = {"Premature end of JPEG file", "premature end of data segment",
                                             "instead of RST"};

bool FromLibjpeg(const char* module) {
  return module && std::any_of(std::begin(kLibjpegModules), std::end(kLibjpegModules),
                               [module](const char* m) { return std::strcmp(module, m) == 0; });
}

int TiffWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  const bool libjpegDataEnded =
      FromLibjpeg(module) && std::any_of(std::begin(kLibjpegDataEnded), std::end(kLibjpegDataEnded),
                                         [&text](const char* words) { return std::strstr(text, words); });
  if (std::strstr(text, "Premature EOF") || libjpegDataEnded) static_cast<TiffSource*>(user)->rowsMissing = true;
  return 1;
}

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

[[noreturn]] void ThrowTiffError(const TiffSource& source, const std::string& text) {
  if (source.readFailed) source.bytes->ThrowIfFailed();
  if (text.find("Out of memory") != std::string::npos) throw std::bad_alloc();
  if (text.find("byte limit defined in open options") != std::string::npos) kPictureLimits.ThrowOverWorkingBytes("TIFF");
  // A failure after a read past the end: what libtiff names (a read error, a tag it cannot
  // read) is the file ending early.
  if (source.ranOut) ThrowInvalidPicture("TIFF", "the file is truncated");
  ThrowInvalidPicture("TIFF", text);
}

// The buffer libtiff decodes into while it converts: one strip or tile, or one for each of the
// three or four planes it reads when the samples are stored in planes.
uint64_t DecodeBufferSize(TIFF* tif, const TIFFRGBAImage& image) {
  const uint64_t unit = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  return planar == PLANARCONFIG_SEPARATE ? unit * (image.alpha ? 4 : 3) : unit;
}

// How many rows to convert at a time: whole strips (or rows of tiles), so that libtiff decodes
// each strip once, and at least 64 rows to keep the calls few; but no more than maxRows. A strip
// taller than that is converted in parts, libtiff decoding it from its start for each.
uint32_t RowsPerChunk(TIFF* tif, uint32_t height, uint32_t maxRows) {
  uint32_t unit = 0;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  uint32_t chunk = unit == 0 || unit >= height ? height : std::min(unit * std::max<uint32_t>(1, 64 / unit), height);
  if (chunk > maxRows) chunk = unit != 0 && unit <= maxRows ? maxRows - maxRows % unit : maxRows;
  return std::max<uint32_t>(chunk, 1);
}

// CIE L*a*b* (D50, as TIFF stores it: 8-bit L* from 0 to 255 and signed a*, b*; 16-bit L* from 0
// to 65535 and a*, b* in 256ths) to sRGB through LittleCMS, relative colorimetric, so that Lab
// white is sRGB white. It replaces libtiff's own conversion, which has no chromatic adaptation and
// makes white (255, 252, 222). The routine gets libtiff's packed-pixel arguments: w x h pixels of
// 3 samples to cp, rows fromskew pixels and toskew packed pixels apart.
void PutLab(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
            int32_t toskew, unsigned char* pp) {
  LabConversion& lab = static_cast<TiffSource*>(TIFFClientdata(img->tif))->lab;
  const uint16_t* wp = reinterpret_cast<const uint16_t*>(pp);
  for (; h > 0; --h) {
    float* out = lab.lab.data();
    for (uint32_t x = 0; x < w; ++x, out += 3) {
      if (lab.sixteenBits) {
        out[0] = wp[0] * (100.0f / 65535.0f);
        out[1] = static_cast<int16_t>(wp[1]) / 256.0f;
        out[2] = static_cast<int16_t>(wp[2]) / 256.0f;
        wp += 3;
      } else {
        out[0] = pp[0] * (100.0f / 255.0f);
        out[1] = static_cast<int8_t>(pp[1]);
        out[2] = static_cast<int8_t>(pp[2]);
        pp += 3;
      }
    }
    cmsDoTransform(lab.transform, lab.lab.data(), lab.rgb.data(), w);
    for (uint32_t x = 0; x < w; ++x)
      *cp++ = static_cast<uint32_t>(lab.rgb[3 * x]) | static_cast<uint32_t>(lab.rgb[3 * x + 1]) << 8 |
              static_cast<uint32_t>(lab.rgb[3 * x + 2]) << 16 | 0xFF000000u;
    cp += toskew;
    if (lab.sixteenBits) wp += 3 * static_cast<int64_t>(fromskew);
    else pp += 3 * static_cast<int64_t>(fromskew);
  }
}

// Whether an L*a*b* picture is converted by PutLab.
bool ConvertsLab(const TIFFRGBAImage& image) {
  return image.photometric == PHOTOMETRIC_CIELAB && image.isContig != 0 && image.samplesperpixel == 3 &&
         (image.bitspersample == 8 || image.bitspersample == 16);
}

// The widest run of pixels libtiff hands over: a row of the picture, or of a tile.
uint32_t WidestRun(TIFF* tif, const TIFFRGBAImage& image) {
  uint32_t widest = image.width;
  if (TIFFIsTiled(tif)) {
    uint32_t tileWidth = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    widest = std::max(widest, tileWidth);
  }
  return widest;
}

// PutLab's buffers: a run of L*, a*, b* floats and of sRGB bytes.
uint64_t LabBytes(TIFF* tif, const TIFFRGBAImage& image) {
  return ConvertsLab(image) ? uint64_t{WidestRun(tif, image)} * 3 * (sizeof(float) + 1) : 0;
}

// Sets PutLab in place of libtiff's conversion for an L*a*b* picture, with buffers for the widest
// run of pixels libtiff hands over.
void UseLabConversion(TIFF* tif, TIFFRGBAImage& image, LabConversion& lab) {
  if (!ConvertsLab(image)) return;
  cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);  // D50
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (labProfile && srgb)
    lab.transform = cmsCreateTransform(labProfile, TYPE_Lab_FLT, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  if (labProfile) cmsCloseProfile(labProfile);
  if (srgb) cmsCloseProfile(srgb);
  if (!lab.transform) throw std::bad_alloc();
  const uint32_t widest = WidestRun(tif, image);
  lab.lab.resize(3 * size_t{widest});
  lab.rgb.resize(3 * size_t{widest});
  lab.sixteenBits = image.bitspersample == 16;
  image.put.contig = PutLab;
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

// libtiff's packed pixels (red in the lowest byte, alpha premultiplied in the highest) as blue,
// green, red bytes.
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

// Whether the rows are read one at a time (TIFFReadScanline) and each converted by the routine that
// TIFFRGBAImageGet would convert it with: strips of contiguous samples too tall for the raster of
// packed rows, which converted a part at a time would each have libtiff decode the strip again from
// its start, or hold it decoded whole (a whole picture in one strip, say). The strip is then decoded
// once, a row at a time. Lower strips go whole, as libtiff decodes them fastest (deflate through
// libdeflate, which takes whole strips only). Codecs that cannot decode a strip row after row, and
// the kinds whose rows libtiff converts in blocks, go in parts.
bool ReadsByScanline(TIFF* tif, const TIFFRGBAImage& image, uint64_t maxRasterBytes) {
  if (TIFFIsTiled(tif) || !image.isContig || !image.put.contig) return false;
  uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (kPackedPixelBytes * image.width * std::min(rowsPerStrip, image.height) <= maxRasterBytes) return false;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  switch (compression) {
    case COMPRESSION_NONE: case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3: case COMPRESSION_CCITTFAX4: case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS: case COMPRESSION_DEFLATE: case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_JPEG: case COMPRESSION_NEXT: case COMPRESSION_THUNDERSCAN: case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
      break;
    default:
      return false;
  }
  // YCbCr samples other than JPEG's (which libjpeg turns into RGB) come in blocks of rows.
  switch (image.photometric) {
    case PHOTOMETRIC_RGB: case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE: case PHOTOMETRIC_SEPARATED: case PHOTOMETRIC_CIELAB:
      return true;
    default:
      return false;
  }
}

// Whether libtiff's conversion of the picture's rows only packs their red, green and blue bytes (8
// bits of RGB, no alpha), so that a row can go straight to blue, green, red bytes.
bool PlainRgbRows(const TIFFRGBAImage& image) {
  return image.photometric == PHOTOMETRIC_RGB && image.bitspersample == 8 && image.alpha == 0 &&
         image.samplesperpixel >= 3;
}

// The kept RGB profile of the directory's ICC profile tag.
std::vector<uint8_t> ColorProfileOf(TIFF* tif) {
  uint32_t length = 0;
  void* data = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) || !data) return {};
  return KeptColorProfile(std::span<const uint8_t>(static_cast<const uint8_t*>(data), length));
}

// The open file with the options it was opened with; the file closes first.
struct OpenTiff {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options;
  std::unique_ptr<TIFF, TiffCloser> tif;
};

// Opens the data of source through the callbacks above, libtiff's errors and warnings going to
// source, and no single libtiff allocation above the working-memory budget.
OpenTiff OpenTiffFile(TiffSource& source) {
  OpenTiff file;
  file.options.reset(TIFFOpenOptionsAlloc());
  if (!file.options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(file.options.get(), TiffError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(file.options.get(), TiffWarning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(file.options.get(), static_cast<tmsize_t>(kPictureLimits.workingBytes));
  file.tif.reset(TIFFClientOpenExt(kFileName, kOpenMode, &source, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                   TiffSize, TiffMap, TiffUnmap, file.options.get()));
  if (!file.tif) ThrowTiffError(source, FirstError(source, "the file is not a TIFF file"));
  return file;
}

// Starts libtiff's conversion of the first directory to packed RGBA pixels, or says what it
// cannot convert.
void BeginRgba(TIFF* tif, const TiffSource& source, RgbaImage& rgba) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) ThrowInvalidPicture("TIFF", message);
  if (!TIFFRGBAImageBegin(&rgba.image, tif, 1, message)) {
    // libtiff's words alone ("Sorry, can not handle image") do not say what it could not handle.
    uint16_t photometric = 0, bits = 0, samples = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    ThrowTiffError(source, FormatText("%s (photometric interpretation %u, %u bits per sample, %u samples per pixel)",
                                      FirstError(source, message).c_str(), photometric, bits, samples));
  }
  rgba.begun = true;
}

// The picture handed over row by row, the file read as the rows are converted.
class TiffRows : public PictureRows {
 public:
  // Opens the file of bytes, which the caller keeps (or hands over with Own), and reads what it
  // says of the picture. The packed pixels of the rows converted at a time take at most
  // maxRasterBytes.
  TiffRows(ByteSource& bytes, uint64_t maxRasterBytes) : source_(std::make_unique<TiffSource>()),
                                                          maxRasterBytes_(maxRasterBytes) {
    source_->bytes = &bytes;
    source_->size = bytes.Size();
    tiff_ = OpenTiffFile(*source_);
    TIFF* const tif = tiff_.tif.get();
    BeginRgba(tif, *source_, rgba_);
    TIFFRGBAImage& image = rgba_.image;
    kPictureLimits.CheckSides<EInvalidGraphic>(image.width, image.height, "TIFF");
    Width = static_cast<int32_t>(image.width);
    Height = static_cast<int32_t>(image.height);
    // Rows come as stored (no flipping by libtiff); the orientation says how they are seen, the same
    // way for all eight values.
    image.req_orientation = image.orientation;
    Orientation = image.orientation >= 1 && image.orientation <= 8 ? image.orientation : 1;
    KeepColorMap(tif, image, Palette);
    ColorProfile = ColorProfileOf(tif);
    Format = "TIFF";
  }

  void Own(std::unique_ptr<ByteSource> bytes) { bytes_ = std::move(bytes); }

  void ReadRow(uint8_t* bgr) override {
    if (!raster_) Start();
    TIFFRGBAImage& image = rgba_.image;
    if (!scanline_.empty()) {
      ReadScanline(bgr);
      return;
    }
    if (next_ == count_) ConvertChunk();
    ConvertPixels(raster_.get() + size_t{next_} * image.width, bgr, image.width, image.alpha != 0);
    ++next_;
  }

 private:
  // Before the first row: the working memory, within the budget (libtiff's buffer of one decoded
  // strip or tile, for each plane of a picture stored in planes, and the packed pixels of at
  // least one row; no single libtiff allocation may exceed the budget either), then the buffer of
  // packed rows: whole strips or rows of tiles, so that libtiff decodes each once, and at least 64
  // rows to keep the calls few, as far as the limit allows.
  void Start() {
    TIFF* const tif = tiff_.tif.get();
    TIFFRGBAImage& image = rgba_.image;
    const uint64_t rowBytes = kPackedPixelBytes * uint64_t{image.width};
    if (ReadsByScanline(tif, image, maxRasterBytes_)) {
      // One decoded row and its packed pixels (libtiff holds the strip's coded bytes).
      const uint64_t scanlineBytes = static_cast<uint64_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 1));
      kPictureLimits.CheckWorkingBytes(scanlineBytes + rowBytes + LabBytes(tif, image), "TIFF");
      UseLabConversion(tif, image, source_->lab);
      scanline_.resize(static_cast<size_t>(scanlineBytes));
      raster_ = std::make_unique_for_overwrite<uint32_t[]>(image.width);
      return;
    }
    const uint64_t held = DecodeBufferSize(tif, image) + LabBytes(tif, image);
    kPictureLimits.CheckWorkingBytes(held + rowBytes, "TIFF");
    UseLabConversion(tif, image, source_->lab);
    const uint64_t rasterBytes = std::min(maxRasterBytes_, kPictureLimits.workingBytes - held);
    chunk_ = RowsPerChunk(tif, image.height, static_cast<uint32_t>(std::min<uint64_t>(rasterBytes / std::max<uint64_t>(rowBytes, 1), UINT32_MAX)));
    // Not cleared: libtiff writes every pixel of the rows it is asked for.
    raster_ = std::make_unique_for_overwrite<uint32_t[]>(size_t{image.width} * chunk_);
  }

  // The next stored row, read by scanline and converted as TIFFRGBAImageGet converts it.
  void ReadScanline(uint8_t* bgr) {
    TIFFRGBAImage& image = rgba_.image;
    if (TIFFReadScanline(tiff_.tif.get(), scanline_.data(), top_, 0) < 0)
      ThrowTiffError(*source_, FirstError(*source_, "the picture data cannot be read"));
    if (source_->rowsMissing) ThrowInvalidPicture("TIFF", "the file is truncated");
    if (PlainRgbRows(image)) {
      const uint8_t* in = scanline_.data();
      for (uint32_t x = 0; x < image.width; ++x, in += image.samplesperpixel, bgr += 3)
        bgr[0] = in[2], bgr[1] = in[1], bgr[2] = in[0];
    } else {
      image.put.contig(&image, raster_.get(), 0, top_, image.width, 1, 0, 0, scanline_.data());
      ConvertPixels(raster_.get(), bgr, image.width, image.alpha != 0);
    }
    ++top_;
  }

  // The next chunk of rows into the raster.
  void ConvertChunk() {
    TIFFRGBAImage& image = rgba_.image;
    const uint32_t rows = std::min(chunk_, image.height - top_);
    image.row_offset = static_cast<int>(top_);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster_.get(), image.width, rows))
      ThrowTiffError(*source_, FirstError(*source_, "the picture data cannot be read"));
    if (source_->rowsMissing) ThrowInvalidPicture("TIFF", "the file is truncated");
    top_ += rows;
    next_ = 0;
    count_ = rows;
  }

  // Closed in the reverse order: the conversion, the file, what libtiff reads, the bytes.
  std::unique_ptr<ByteSource> bytes_;
  std::unique_ptr<TiffSource> source_;  // libtiff keeps its address
  OpenTiff tiff_;
  RgbaImage rgba_;
  uint64_t maxRasterBytes_;
  std::unique_ptr<uint32_t[]> raster_;  // count_ converted rows of packed pixels (one read by scanline)
  std::vector<uint8_t> scanline_;       // the row read by scanline, when the rows are
  uint32_t chunk_ = 0;                  // rows converted at a time
  uint32_t top_ = 0;                    // the first stored row not yet converted
  uint32_t next_ = 0, count_ = 0;       // the next row of the raster to hand over, and its rows
};

std::unique_ptr<PictureRows> OpenTiffRows(std::unique_ptr<ByteSource>& bytes, const std::string&) {
  auto rows = std::make_unique<TiffRows>(*bytes, kMaxTiffRasterBytes);
  rows->Own(std::move(bytes));
  return rows;
}

TGraphic ReadTiffFile(std::span<const uint8_t> file, const std::string&) { return ReadTiff(file); }

}  // namespace

TGraphic ReadTiff(std::span<const uint8_t> file) { return ReadTiff(file, kMaxTiffRasterBytes); }

TGraphic ReadTiff(std::span<const uint8_t> file, uint64_t maxRasterBytes) {
  MemorySource bytes(file);
  TiffRows rows(bytes, maxRasterBytes);
  return ReadWholePicture(rows);
}

const PictureFormat TiffFormat{"TIFF", ReadTiffFile, nullptr, OpenTiffRows};

}  // namespace pictrim
